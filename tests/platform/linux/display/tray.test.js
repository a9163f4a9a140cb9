// The product program's tray item, menu and window behaviour, seen from outside: through the
// test StatusNotifier watcher on the session bus and the X server.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { test } from 'node:test';
import { promisify } from 'node:util';

import {
  activeWindow,
  clickMenu,
  eventually,
  launch,
  menuItems,
  requestClose,
  screenshot,
  sleep,
  trayItemOf,
  visibleWindows,
} from './desktop.js';

const run = promisify(execFile);

// A program that never shows its item says why on stderr, which the failure then carries.
const trayItem = (app) =>
  eventually(() => trayItemOf(app.child.pid), { what: 'tray item' }).catch((failure) => {
    failure.message += `; exit code ${app.child.exitCode}; stderr: ${app.stderr().slice(-2000)}`;
    throw failure;
  });
const shownWindows = (app) =>
  eventually(
    async () => {
      const windows = await visibleWindows(app.child.pid);
      return windows.length > 0 && windows;
    },
    { what: 'window shown' },
  );

test('hidden start: only the tray item, whose menu opens, closes to the tray and quits', async () => {
  const app = launch('korvane', { args: ['--hidden'] });
  try {
    const item = await trayItem(app);
    const { properties } = item;
    assert.match(properties, /'Title': <'Korvane'>/);
    assert.match(properties, /'Id': <'app\.korvane\.desktop'>/);
    assert.match(properties, /'Status': <'Active'>/);
    const icon = /'IconName': <'([^']*)'>/.exec(properties)[1];
    assert.ok(icon.endsWith('korvane-256.png') && existsSync(icon), `icon ${icon}`);

    const items = await menuItems(item);
    assert.deepEqual(
      items.map(({ label }) => label),
      ['Open Korvane', 'Quit'],
    );
    for (const { props } of items) {
      assert.doesNotMatch(
        props,
        /toggle-type|icon-name|shortcut|'enabled': <false>|children/,
        'plain enabled items without check mark, icon, accelerator or submenu',
      );
    }

    await sleep(1500);
    assert.deepEqual(await visibleWindows(app.child.pid), [], 'no window while started hidden');

    await clickMenu(item, 'Open Korvane');
    const [window] = await shownWindows(app);
    await eventually(async () => (await activeWindow()) === window, { what: 'window focused' });
    await screenshot('korvane-opened-from-tray');

    await requestClose(window);
    await eventually(async () => (await visibleWindows(app.child.pid)).length === 0, {
      what: 'window hidden by a close request',
    });
    await sleep(500);
    assert.equal(app.child.exitCode, null, 'closing only hides');

    await clickMenu(item, 'Open Korvane');
    await shownWindows(app);
    // Shown but behind another window: Open brings it to the front.
    const other = spawn('xterm', ['-T', 'in front'], { stdio: 'ignore' });
    try {
      const [front] = await eventually(
        async () => {
          const windows = await visibleWindows(other.pid);
          return windows.length > 0 && windows;
        },
        { what: 'xterm shown' },
      );
      await run('xdotool', ['windowactivate', '--sync', front]);
      assert.equal(await activeWindow(), front);
      await clickMenu(item, 'Open Korvane');
      await eventually(async () => (await activeWindow()) === window, {
        what: 'window brought to the front',
      });
    } finally {
      other.kill();
    }

    await clickMenu(item, 'Quit');
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  } finally {
    await app.stop();
  }
});

test('only the exact --hidden keeps the window hidden', async () => {
  const cases = [
    { args: [], shown: true },
    { args: ['--Hidden'], shown: true },
    { args: ['--hidden=1'], shown: true },
    { args: ['-hidden'], shown: true },
    { args: ['--other', '--hidden'], shown: false },
  ];
  const apps = cases.map(({ args }) => launch('korvane', { args }));
  try {
    for (const app of apps) await trayItem(app);
    // Each window that must show does. The instances started together, and a start shows its
    // window before its loop registers the tray item; so once the window manager has mapped
    // the others' windows, a hidden instance whose item is there had its moment to show.
    for (const [i, { args, shown }] of cases.entries()) {
      if (!shown) continue;
      await shownWindows(apps[i]).catch((failure) => {
        failure.message += ` (started with ${JSON.stringify(args)})`;
        throw failure;
      });
    }
    for (const [i, { args, shown }] of cases.entries()) {
      const windows = await visibleWindows(apps[i].child.pid);
      assert.equal(windows.length > 0, shown, `started with ${JSON.stringify(args)}`);
    }
  } finally {
    await Promise.all(apps.map((app) => app.stop()));
  }
});

test('a second instance runs beside the first with a tray item of its own', async () => {
  const home = launch('korvane', { args: ['--hidden'] });
  const second = launch('korvane', { args: ['--hidden'], home: home.home });
  try {
    const [a, b] = await Promise.all([trayItem(home), trayItem(second)]);
    assert.notEqual(a.name, b.name);
    await clickMenu(b, 'Quit');
    assert.deepEqual(await second.exited, { code: 0, signal: null });
    assert.equal(home.child.exitCode, null, 'quitting one leaves the other running');
  } finally {
    await Promise.all([home.stop(), second.stop()]);
  }
});

test('a lost X display ends the program with the reason on stderr', async () => {
  // An X server of its own: the one the other tests use stays up.
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '1', '-screen', '0', '640x480x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  );
  try {
    const display = await new Promise((resolve, reject) => {
      let out = '';
      xvfb.stdout.on('data', (chunk) => {
        out += chunk;
        const number = /^(\d+)\n/.exec(out)?.[1];
        if (number) resolve(number);
      });
      xvfb.on('exit', () => reject(new Error('Xvfb ended before it named its display')));
    });
    const app = launch('korvane', { args: ['--hidden'], env: { DISPLAY: `:${display}` } });
    try {
      await trayItem(app); // up, so its display is open
      xvfb.kill();
      assert.deepEqual(await app.exited, { code: 1, signal: null });
      assert.match(
        app.stderr(),
        new RegExp(`^Korvane: lost the connection to the X display :${display} `, 'm'),
      );
    } finally {
      await app.stop();
    }
  } finally {
    xvfb.kill();
  }
});

test('the tray shows while this computer is tracked: icon and title follow sampling', async () => {
  // The real UI never starts sampling without a session; the probe's script does it here.
  const app = launch('korvane_probe_ui', { args: ['--hidden', '--probe-script-stdin'] });
  const post = (cmd) =>
    app.script(
      `window.webkit.messageHandlers.korvane.postMessage(JSON.stringify({id: 0, cmd: '${cmd}', args: {}}))`,
    );
  const look = async () => {
    const { properties } = await trayItem(app);
    return {
      icon: /'IconName': <'([^']*)'>/.exec(properties)?.[1] ?? '',
      title: /'Title': <'([^']*)'>/.exec(properties)?.[1] ?? '',
    };
  };
  const plain = { file: 'korvane-256.png', title: 'Korvane' };
  const tracking = {
    file: 'korvane-tracking-256.png',
    title: 'Korvane \u2014 tracking this computer',
  };
  const steps = [
    // [what the document does, the look after it]
    ['start_tracking', tracking],
    ['start_tracking', tracking],
    ['stop_tracking', plain],
    ['stop_tracking', plain],
    ['start_tracking', tracking],
  ];
  try {
    await app.waitFor(/^loaded app:\/\/main\//);
    const first = await look();
    assert.ok(first.icon.endsWith(`/${plain.file}`), `before any session: ${first.icon}`);
    assert.equal(first.title, plain.title);
    for (const [i, [cmd, expected]] of steps.entries()) {
      post(cmd);
      await app.waitFor(new RegExp(`"cmd":"${cmd}".* -> ok null$`), {
        count: countOf(steps, i, cmd),
      });
      const seen = await eventually(
        async () => {
          const now = await look();
          return now.icon.endsWith(`/${expected.file}`) && now.title === expected.title && now;
        },
        { what: `step ${i} (${cmd}): icon ${expected.file}, title "${expected.title}"` },
      );
      assert.ok(existsSync(seen.icon), `icon ${seen.icon}`);
    }
  } finally {
    await app.stop();
  }
});

/** How many of the first i+1 steps posted cmd. */
function countOf(steps, i, cmd) {
  return steps.slice(0, i + 1).filter(([c]) => c === cmd).length;
}
