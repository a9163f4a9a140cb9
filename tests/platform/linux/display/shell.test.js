// The shell around the document: the web view, the app scheme, the command channel and the
// hidden window's timers. Uses the shell probes, which print every command with its answer.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { hostname } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import {
  activeWindow,
  bin,
  clickMenu,
  eventually,
  intervals,
  launch,
  reports,
  requestClose,
  screenshot,
  sleep,
  trayItemOf,
  visibleWindows,
  windowGeometry,
} from './desktop.js';

const run = promisify(execFile);

const tickTimes = (app) =>
  reports(app, 'tick ').map(({ message }) => Number(message.split(' ')[2]));
const tickCount = (app) => reports(app, 'tick ').length;

/** Waits for `more` further ticks and checks that each came about one second after the last. */
async function expectSecondTicks(app, more, what) {
  const start = tickCount(app);
  await app.waitFor(/"message":"tick /, { count: start + more, ms: (more + 5) * 1000 });
  const gaps = intervals(tickTimes(app).slice(start - 1, start + more));
  for (const gap of gaps) assert.ok(gap >= 950 && gap <= 1500, `${what}: gaps ${gaps}`);
}

/**
 * What the page shows: runs `expression` in the document (the probe must read its script from
 * stdin) and answers its value as text.
 */
async function pageSays(app, expression) {
  const before = reports(app, 'page ').length;
  app.script(
    'window.webkit.messageHandlers.korvane.postMessage(JSON.stringify(' +
      `{id: 0, cmd: 'dev_log', args: {message: 'page ' + String(${expression})}}))`,
  );
  await app.waitFor(/"message":"page /, { count: before + 1 });
  return reports(app, 'page ').at(-1).message.slice('page '.length);
}

/** Waits until the link screen has drawn its "New code" button, once the code request ended. */
function linkScreenDrawn(app) {
  return eventually(
    async () =>
      (
        await pageSays(
          app,
          "[...document.querySelectorAll('button')].map((b) => b.textContent.trim()).join('|')",
        )
      )
        .split('|')
        .includes('New code'),
    { what: 'the link screen with its "New code" button' },
  );
}

async function quit(app) {
  await clickMenu(await eventually(() => trayItemOf(app.child.pid)), 'Quit');
  assert.deepEqual(await app.exited, { code: 0, signal: null });
}

test('the document ticks every second: never shown, shown, and hidden again', async () => {
  const app = launch('korvane_probe_fixture', { args: ['--hidden'] });
  try {
    await app.waitFor(/"message":"tick 1 /);
    assert.deepEqual(await visibleWindows(app.child.pid), [], 'hidden start maps no window');
    await expectSecondTicks(app, 4, 'never shown');

    const item = await eventually(() => trayItemOf(app.child.pid), { what: 'tray item' });
    await clickMenu(item, 'Open Korvane');
    const [shown] = await eventually(
      async () => {
        const windows = await visibleWindows(app.child.pid);
        return windows.length > 0 && windows;
      },
      { what: 'window shown' },
    );
    await eventually(async () => (await activeWindow()) === shown, { what: 'window focused' });
    await expectSecondTicks(app, 3, 'shown');

    await requestClose(shown);
    await eventually(async () => (await visibleWindows(app.child.pid)).length === 0, {
      what: 'window hidden after a close request',
    });
    assert.equal(app.child.exitCode, null, 'a close request leaves the process running');
    // The web view would stretch the timers of a page hidden after showing about 10 s later.
    await expectSecondTicks(app, 14, 'hidden again');

    await clickMenu(item, 'Open Korvane');
    await eventually(async () => (await visibleWindows(app.child.pid)).length > 0, {
      what: 'window shown again',
    });
    assert.equal(app.matching(/^loaded /).length, 1, 'showing again does not reload');
    assert.equal(reports(app, 'tick 1 ').length, 1, 'the document kept running');
    await quit(app);
  } finally {
    await app.stop();
  }
});

test('a shown start: the window, the app origin, its policy and the channel', async () => {
  const app = launch('korvane_probe_fixture');
  try {
    await app.waitFor(/"message":"samples /, { ms: 30000 });
    const [window] = await visibleWindows(app.child.pid);
    assert.ok(window, 'started without --hidden, the window is mapped');
    assert.equal(await activeWindow(), window, 'and has the focus');
    const size = await windowGeometry(window);
    assert.deepEqual([size.WIDTH, size.HEIGHT], ['420', '640']);
    await screenshot('probe-window');

    const said = reports(app, '').map(({ message }) => message);
    assert.ok(said.includes(`device {"platform":"linux","name":"${hostname()}"}`), said.join('\n'));
    assert.ok(said.includes('style rgb(242, 240, 247)'), 'the style sheet applies');
    assert.ok(said.includes('autostart false true'), 'start at login switched on');
    const entry = readFileSync(join(app.home, 'config/autostart/app.korvane.desktop'), 'utf8');
    const exe = join(bin, 'korvane_probe_fixture').replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    assert.match(entry, new RegExp(`^Exec="${exe}" --hidden$`, 'm'));
    assert.ok(said.includes('inline script blocked'), 'the policy header is enforced');
    assert.ok(said.includes('still at app://main/index.html'), 'navigation stays on the app');
    assert.ok(
      said.includes(
        'refused invalid args `message` for command `dev_log`: missing ' + 'required key message',
      ),
      'a command error rejects the call with its text',
    );

    const samples = JSON.parse(said.find((m) => m.startsWith('samples ')).slice(8));
    assert.ok(samples.length >= 2, `a sample a second: ${JSON.stringify(samples)}`);
    for (const sample of samples) {
      assert.deepEqual(Object.keys(sample), [
        'ts',
        'appId',
        'appName',
        'domain',
        'section',
        'title',
        'idleSec',
      ]);
      assert.equal(sample.appId, 'korvane_probe_fixture', 'its own window is in front');
    }

    await run('xdotool', ['windowsize', window, '200', '200']);
    // The window manager has answered the request once the size changed, to whatever it allows.
    const small = await eventually(
      async () => {
        const now = await windowGeometry(window);
        return (now.WIDTH !== size.WIDTH || now.HEIGHT !== size.HEIGHT) && now;
      },
      { what: 'the window resized' },
    );
    assert.ok(
      Number(small.WIDTH) >= 380 && Number(small.HEIGHT) >= 560,
      `not smaller than 380 × 560: ${small.WIDTH} × ${small.HEIGHT}`,
    );
    await quit(app);
  } finally {
    await app.stop();
  }
});

test('local storage survives a restart', async () => {
  const first = launch('korvane_probe_fixture', { args: ['--hidden'] });
  try {
    await first.waitFor(/"message":"runs 1"/);
    await quit(first);
  } finally {
    await first.stop();
  }
  const second = launch('korvane_probe_fixture', { args: ['--hidden'], home: first.home });
  try {
    await second.waitFor(/"message":"runs 2"/);
  } finally {
    await second.stop();
  }
});

test('a command from a page of another origin is refused', async () => {
  const app = launch('korvane_probe_fixture', { args: ['--hidden', '--probe-foreign'] });
  try {
    // The foreign page's own call, by its id: the app page's calls made while the navigation is
    // under way are refused too, since the view's address is already the foreign one.
    await app.waitFor(/^loaded http:\/\/foreign\.test\/$/);
    await app.waitFor(
      /^command http:\/\/foreign\.test\/ \{"id":4040,"cmd":"device_info","args":\{\}\} -> error commands are accepted only from the app's own document$/,
    );
  } finally {
    await app.stop();
  }
});

test('the built UI loads, asks for the device and draws its first screen', async () => {
  const app = launch('korvane_probe_ui', { args: ['--probe-script-stdin'] });
  try {
    await app.waitFor(/"cmd":"device_info".* -> ok \{"platform":"linux","name":/);
    await app.waitFor(/"cmd":"plugin:autostart\|is_enabled".* -> ok false$/);
    await linkScreenDrawn(app);
    const [window] = await visibleWindows(app.child.pid);
    assert.ok(window, 'the window is shown');
    // Laid out in the window, not only in the document.
    const box = JSON.parse(
      await pageSays(
        app,
        "JSON.stringify((({width, height}) => ({width, height}))(document.querySelector('main').getBoundingClientRect()))",
      ),
    );
    assert.ok(box.width > 300 && box.height > 200, `the screen's size: ${JSON.stringify(box)}`);
    await screenshot('ui-first-screen');
    assert.doesNotMatch(app.stderr(), /Refused to|Did not parse/);
  } finally {
    await app.stop();
  }
});

test('Quit asks the document first: it ends once the document is ready, or after 2 s', async (t) => {
  // The fixture answers 300 ms after it is asked; the floor page never listens.
  for (const { program, ready } of [
    { program: 'korvane_probe_fixture', ready: true },
    { program: 'korvane_probe_floorpage', ready: false },
  ]) {
    await t.test(program, async () => {
      const app = launch(program, { args: ['--hidden'] });
      try {
        if (ready) await app.waitFor(/"message":"tick 2 /);
        else await new Promise((resolve) => setTimeout(resolve, 3000));
        const item = await eventually(() => trayItemOf(app.child.pid));
        const asked = Date.now();
        await clickMenu(item, 'Quit');
        assert.deepEqual(await app.exited, { code: 0, signal: null });
        const tookMs = Date.now() - asked;
        if (ready) {
          assert.equal(reports(app, 'quit asked').length, 1);
          assert.equal(app.matching(/"cmd":"quit_ready"/).length, 1);
          assert.ok(tookMs >= 300 && tookMs < 1900, `ended ${tookMs} ms after Quit`);
        } else {
          assert.ok(tookMs >= 1900 && tookMs < 4000, `ended ${tookMs} ms after Quit`);
        }
      } finally {
        await app.stop();
      }
    });
  }
});

test('the first Tab after the window is shown moves within the page', async () => {
  const app = launch('korvane_probe_ui', { args: ['--hidden', '--probe-script-stdin'] });
  // Whether the page has the keyboard and what in it has the focus: "focus yes|no TAG text".
  const focusNow = async () => {
    const before = reports(app, 'focus ').length;
    app.script(
      'window.webkit.messageHandlers.korvane.postMessage(' +
        "JSON.stringify({id: 0, cmd: 'dev_log', args: {message: 'focus ' + " +
        "(document.hasFocus() ? 'yes ' : 'no ') + document.activeElement.tagName + ' ' + " +
        'document.activeElement.textContent.trim()}}))',
    );
    await app.waitFor(/"message":"focus /, { count: before + 1 });
    return reports(app, 'focus ').at(-1).message;
  };
  const show = async () => {
    const item = await eventually(() => trayItemOf(app.child.pid), { what: 'tray item' });
    await clickMenu(item, 'Open Korvane');
    const [shown] = await eventually(
      async () => {
        const windows = await visibleWindows(app.child.pid);
        return windows.length > 0 && windows;
      },
      { what: 'window shown' },
    );
    await eventually(async () => (await activeWindow()) === shown, { what: 'window focused' });
    await sleep(300);
    return shown;
  };
  try {
    await app.waitFor(/^loaded app:\/\/main\//);
    // A hidden page draws nothing: the link screen comes once the window is shown.
    const shown = await show();
    await linkScreenDrawn(app);
    assert.match(await focusNow(), /^focus yes BODY /, 'the page has the keyboard at once');
    await run('xdotool', ['key', 'Tab']);
    // The key reaches the page a little later; until then the focus is where it was.
    const focused = await eventually(
      async () => {
        const now = await focusNow();
        return !/^focus yes BODY /.test(now) && now;
      },
      { what: 'the focus moved by Tab' },
    );
    assert.match(focused, /^focus yes BUTTON New code$/, 'one Tab reaches the button');

    await requestClose(shown);
    await eventually(async () => (await visibleWindows(app.child.pid)).length === 0, {
      what: 'window hidden',
    });
    await show();
    assert.match(
      await focusNow(),
      /^focus yes BUTTON New code$/,
      'shown again, the page has the keyboard where it was left',
    );
  } finally {
    await app.stop();
  }
});
