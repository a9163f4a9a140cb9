// The GNOME Shell sources (the companion's shell extension and Mutter's idle monitor) against
// a headless GNOME Shell. Runs inside `with-wayland-desktop.sh gnome`.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';

import { followLines } from '../../../support/lines.js';
import {
  bin,
  busNameOf,
  checkFocus,
  impostor,
  openWindow,
  run,
  sleep,
  strangerCopy,
  tool,
  watch,
} from './sources.js';

const uuid = 'korvane-focus@korvane.app';
const shell = ['--session', '--dest', 'org.gnome.Shell'];

const focus = (pid) =>
  run('gdbus', [
    'call',
    ...shell,
    '--object-path',
    '/app/korvane/ShellFocus',
    '--method',
    'app.korvane.ShellFocusTest1.Activate',
    String(pid),
  ]);

const extensions = (method) =>
  run('gdbus', [
    'call',
    ...shell,
    '--object-path',
    '/org/gnome/Shell',
    '--method',
    `org.gnome.Shell.Extensions.${method}`,
    uuid,
  ]);

test('gnome: what is in front', (t) => checkFocus(t, { route: 'gnome', focus }));

/** A call of the extension's interface as any other program on the bus makes it. */
const foreignCall = (method) =>
  run('gdbus', [
    'call',
    ...shell,
    '--object-path',
    '/app/korvane/ShellFocus',
    '--method',
    `app.korvane.ShellFocus1.${method}`,
  ]);

/**
 * Another same-user program reading the whole session bus: as a monitor (`BecomeMonitor`) or
 * with an eavesdropping match rule. Resolves once it listens.
 * @param {'monitor'|'eavesdrop'} how
 */
async function busListener(how) {
  const child = spawn(tool, ['bus-listen', how], { stdio: ['pipe', 'pipe', 'inherit'] });
  const { lines, until } = followLines(child.stdout);
  await until(() => (lines.some(({ line }) => line === 'listening') ? true : undefined), {
    ms: 5000,
    failure: () => new Error(`bus-listen ${how} did not start`),
  });
  return { how, text: () => lines.map(({ line }) => line).join('\n'), stop: () => child.kill() };
}

test('nobody but the companion learns what is in front or feeds its tracker', async (t) => {
  const window = await openWindow({ appId: 'org.example.Notes', title: 'Bank statement.pdf' });
  // Another program's plain subscription to the shell's signals (no monitoring).
  const subscriber = spawn('gdbus', ['monitor', '--session', '--dest', 'org.gnome.Shell'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const heard = followLines(subscriber.stdout).lines;
  // Listening before the companion starts, so they hear its registration too.
  const listeners = [await busListener('monitor'), await busListener('eavesdrop')];
  // What is in front is asked over the companion's private connection only.
  await assert.rejects(foreignCall('Get'), /UnknownMethod/, 'Get on the session bus');
  const watcher = await watch('gnome');
  try {
    await focus(window.pid);
    await watcher.until((s) => s.focus?.pid === window.pid);
    const companion = await busNameOf(watcher.child.pid);
    const forged = (state) => /FORGED/.test(state?.focus?.title ?? '') || state?.idleSec > 3600;
    const probes = [
      {
        what: 'a foreign Get and a foreign registration are refused',
        async probe() {
          await assert.rejects(foreignCall('Get'), /UnknownMethod/);
          await assert.rejects(foreignCall('Register'), /AccessDenied/);
          await assert.rejects(foreignCall('Unregister'), /AccessDenied/);
        },
      },
      ...[
        { what: "the companion's program copied elsewhere", program: strangerCopy('wayland_tool') },
        // A sandbox gives its programs a mount namespace of their own.
        { what: "the companion's own program in a sandbox", via: ['unshare', '--mount'] },
      ].map(({ what, ...how }) => ({
        what: `${what} is refused`,
        async probe() {
          const stranger = await watch('gnome', how);
          try {
            assert.ok(stranger.first.startsWith('{'), stranger.first + stranger.stderr());
            await sleep(1500);
            assert.equal(stranger.latest().focus, null);
            assert.match(stranger.stderr(), /refused to report/);
          } finally {
            await stranger.stop();
          }
        },
      })),
      {
        what: 'a foreign subscriber hears no title while the companion samples',
        async probe() {
          window.setTitle('Diagnosis results - health portal');
          await watcher.until((s) => s.focus?.title === 'Diagnosis results - health portal');
          await sleep(300);
          const text = heard.map(({ line }) => line).join('\n');
          assert.doesNotMatch(text, /Diagnosis|Bank statement|ShellFocus1\.Changed/);
        },
      },
      ...listeners.map((listener) => ({
        what: `a bus ${listener.how} hears the companion register but no title`,
        async probe() {
          window.setTitle('Inbox (3) - private@mail.example - Mail');
          await watcher.until((s) => s.focus?.title.startsWith('Inbox (3)'));
          await focus(window.pid);
          await sleep(300);
          const text = listener.text();
          // It does hear the companion's traffic with the shell.
          assert.match(text, /^Register /m);
          const private_ = /Inbox \(3\)|private@mail|Diagnosis|Bank statement/;
          const leaked = text.split('\n').filter((line) => private_.test(line));
          assert.deepEqual(leaked, [], 'heard a title');
        },
      })),
      {
        what: 'a forged signal, to the whole bus or straight to the companion, is ignored',
        async probe() {
          for (const destination of [[], ['--dest', companion]]) {
            await run('gdbus', [
              'emit',
              '--session',
              ...destination,
              '--object-path',
              '/app/korvane/ShellFocus',
              '--signal',
              'app.korvane.ShellFocus1.Changed',
              'firefox',
              '1',
              'FORGED title',
              'true',
            ]);
          }
          await sleep(300);
          assert.equal(watcher.latest().focus.pid, window.pid);
        },
      },
      ...['org.gnome.Shell', 'org.gnome.Mutter.IdleMonitor'].map((name) => ({
        what: `${name} taken over by another program gives no sample from it`,
        async probe() {
          const from = watcher.lineCount();
          const fake = await impostor([name]);
          try {
            if (name === 'org.gnome.Shell') await watcher.until((s) => s.focus === null);
            else await watcher.until((s) => s.idleSec === null);
            await sleep(1000);
            assert.ok(!watcher.states(from).some(forged), 'a forged state was recorded');
          } finally {
            await fake.stop();
          }
          // The desktop takes its name back.
          await watcher.until((s) => s.focus?.pid === window.pid && s.idleSec !== null);
        },
      })),
    ];
    for (const { what, probe } of probes) await t.test(what, probe);
  } finally {
    await watcher.stop();
    subscriber.kill();
    for (const listener of listeners) listener.stop();
    window.close();
  }
});

test('a fake org.kde.KWin on the GNOME desktop is refused', async () => {
  const fake = await impostor(['org.kde.KWin']);
  try {
    const script = await watch('kwin-script');
    assert.equal(script.first, 'unavailable');
    // The companion's own choice of route.
    const sampler = spawn(join(bin, 'sampler_tool'), ['serve'], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const { lines, until } = followLines(sampler.stdout);
    const route = await until(() => lines[0]?.line, {
      ms: 10000,
      failure: () => new Error('sampler_tool printed no route'),
    });
    sampler.stdin.end();
    assert.match(route, /^route focus=GNOME Shell extension idle=Mutter idle monitor /);
    assert.deepEqual(
      fake.calls().filter((call) => !call.startsWith('call Introspect')),
      [],
      'nothing was asked of the fake KWin',
    );
  } finally {
    await fake.stop();
  }
});

/** Mutter's own idle time in seconds. */
async function mutterIdleSec() {
  const { stdout } = await run('gdbus', [
    'call',
    '--session',
    '--dest',
    'org.gnome.Mutter.IdleMonitor',
    '--object-path',
    '/org/gnome/Mutter/IdleMonitor/Core',
    '--method',
    'org.gnome.Mutter.IdleMonitor.GetIdletime',
  ]);
  return Number(/uint64 (\d+)/.exec(stdout)[1]) / 1000;
}

test('idle time grows without input and falls to 0 on input', async () => {
  // A source opened after a while without input starts from the monitor's idle time, not 0.
  while ((await mutterIdleSec()) < 2) await sleep(200);
  const before = await mutterIdleSec();
  const watcher = await watch('gnome');
  try {
    const first = JSON.parse(watcher.first).idleSec;
    const after = await mutterIdleSec();
    assert.ok(first >= before - 0.1 && first <= after + 0.1, `${before} <= ${first} <= ${after}`);
    await run(tool, ['gnome-input']);
    await watcher.until((s) => s.idleSec === 0, { what: 'active after input' });
    await sleep(2500);
    const idle = watcher.latest().idleSec;
    assert.ok(idle >= 1.4 && idle < 10, `idle ${idle}`);
    const inputAt = Date.now();
    await run(tool, ['gnome-input']);
    const { at } = await watcher.until((s) => s.idleSec === 0, { what: 'active after input' });
    console.log(`gnome: input seen after ${at - inputAt} ms (including the input tool's start)`);
  } finally {
    await watcher.stop();
  }
});

/**
 * Puts the window in front until the watcher reports it. A registration the shell refused is
 * asked for again only after a pause, so the first report may come a few seconds late; each
 * activation makes the shell report again. A failure shows what the watcher said.
 */
async function focusUntilSeen(watcher, pid, { ms = 30000 } = {}) {
  const deadline = Date.now() + ms;
  for (;;) {
    await focus(pid);
    try {
      return await watcher.until((s) => s.focus?.pid === pid, {
        ms: 2000,
        what: 'the window in front',
      });
    } catch (error) {
      if (Date.now() >= deadline) {
        throw new Error(`${error.message}; the watcher said: ${watcher.stderr() || '(nothing)'}`);
      }
    }
  }
}

test('without the extension enabled the source is refused and the log says what to do', async () => {
  const window = await openWindow({ appId: 'org.example.Notes', title: 'Notes' });
  const running = await watch('gnome');
  try {
    await focusUntilSeen(running, window.pid);
    await extensions('DisableExtension');
    // A source that was open forgets the window it was told of.
    await running.until((s) => s.focus === null, { what: 'nothing in front' });
    const refused = await watch('gnome');
    assert.equal(refused.first, 'unavailable');
    assert.match(refused.stderr(), new RegExp(`gnome-extensions enable ${uuid}`));
    assert.match(refused.stderr(), /log out and back in/);
  } finally {
    await extensions('EnableExtension');
    await running.stop();
    window.close();
  }
});
