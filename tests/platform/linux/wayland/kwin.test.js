// The KWin sources (window management protocol and the KWin script) against a headless KWin.
// Runs inside `with-wayland-desktop.sh kwin`.

import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { busNameOf, checkFocus, openWindow, run, tool, watch } from './sources.js';

const focus = (pid) => run(tool, ['kwin-focus', String(pid)]);

async function gdbus(...args) {
  const { stdout } = await run('gdbus', ['call', '--session', ...args]);
  return stdout.trim();
}

const scriptLoaded = async (plugin) =>
  (await gdbus(
    '--dest',
    'org.kde.KWin',
    '--object-path',
    '/Scripting',
    '--method',
    'org.kde.kwin.Scripting.isScriptLoaded',
    plugin,
  )) === '(true,)';

test('KWin grants window management only to a program its desktop entry names', async (t) => {
  const window = await openWindow({ appId: 'org.example.Notes', title: 'Notes' });
  // The same program at a path no desktop entry names.
  const stranger = join(mkdtempSync(join(tmpdir(), 'korvane-ungranted-')), 'wayland_tool');
  copyFileSync(tool, stranger);
  try {
    const cases = [
      { program: tool, route: 'plasma', opens: true },
      { program: stranger, route: 'plasma', opens: false },
      // The automatic choice falls back to the script.
      { program: stranger, route: 'kwin', opens: true },
    ];
    for (const c of cases) {
      await t.test(`${c.program === tool ? 'named' : 'unnamed'} program, ${c.route}`, async () => {
        const watcher = await watch(c.route, { program: c.program });
        try {
          assert.equal(watcher.first.startsWith('{'), c.opens, watcher.first);
          if (c.opens) await watcher.until((s) => s.focus?.pid === window.pid);
        } finally {
          await watcher.stop();
        }
      });
    }
  } finally {
    window.close();
  }
});

for (const route of ['plasma', 'kwin-script']) {
  test(`${route}: what is in front`, (t) => checkFocus(t, { route, focus }));
}

test('the KWin script takes reports only from KWin and is unloaded with its source', async () => {
  const window = await openWindow({ appId: 'org.example.Notes', title: 'Notes' });
  const watcher = await watch('kwin-script');
  try {
    await watcher.until((s) => s.focus?.pid === window.pid);
    const name = await busNameOf(watcher.child.pid);
    await assert.rejects(
      gdbus(
        '--dest',
        name,
        '--object-path',
        '/app/korvane/KWinFocus',
        '--method',
        'app.korvane.KWinFocus1.Focused',
        'firefox',
        '1',
        'Forged title',
      ),
      /AccessDenied/,
    );
    await assert.rejects(
      gdbus(
        '--dest',
        name,
        '--object-path',
        '/app/korvane/KWinFocus',
        '--method',
        'app.korvane.KWinFocus1.Cleared',
      ),
      /AccessDenied/,
    );
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(watcher.latest().focus?.pid, window.pid);

    const plugin = `korvane-focus${name.replace(/[^A-Za-z0-9]/g, '_')}`;
    assert.equal(await scriptLoaded(plugin), true, plugin);
    assert.equal(await watcher.stop(), 0);
    assert.equal(await scriptLoaded(plugin), false);
  } finally {
    window.close();
  }
});

test("a script left loaded by a companion that was killed is unloaded at the next start, a running one's kept", async () => {
  const window = await openWindow({ appId: 'org.example.Notes', title: 'Notes' });
  const pluginOf = async (watcher) =>
    `korvane-focus${(await busNameOf(watcher.child.pid)).replace(/[^A-Za-z0-9]/g, '_')}`;
  const running = await watch('kwin-script');
  const killed = await watch('kwin-script');
  let next;
  try {
    await running.until((s) => s.focus?.pid === window.pid);
    await killed.until((s) => s.focus?.pid === window.pid);
    const [kept, left] = [await pluginOf(running), await pluginOf(killed)];
    const gone = new Promise((resolve) => killed.child.on('exit', resolve));
    killed.child.kill('SIGKILL');
    await gone;
    assert.equal(await scriptLoaded(left), true, 'left loaded by the killed companion');
    next = await watch('kwin-script');
    await next.until((s) => s.focus?.pid === window.pid);
    assert.equal(await scriptLoaded(left), false, 'the leftover unloaded');
    assert.equal(await scriptLoaded(kept), true, "the running companion's kept");
    assert.equal(running.latest().focus?.pid, window.pid);
  } finally {
    await next?.stop();
    await running.stop();
    window.close();
  }
});
