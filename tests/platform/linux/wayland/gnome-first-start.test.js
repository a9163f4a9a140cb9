// A first start on a stock GNOME Shell under Wayland: the companion's shell extension is
// installed (as the package leaves it) but off. The companion switches it on itself; one the
// user switched off stays off, and the user is told the command. Runs inside
// `KORVANE_GNOME_EXTENSION=off with-wayland-desktop.sh gnome`, and with `late` for an extension
// installed after the shell started.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cp, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { followLines } from '../../../support/lines.js';
import { bin, run } from './sources.js';

const uuid = 'korvane-focus@korvane.app';
const keyfile = join(process.env.HOME, '.config', 'glib-2.0', 'settings', 'keyfile');
const extensionsDir = join(process.env.HOME, '.local', 'share', 'gnome-shell', 'extensions');

const extensions = async (method) =>
  (
    await run('gdbus', [
      'call',
      '--session',
      '--dest',
      'org.gnome.Shell',
      '--object-path',
      '/org/gnome/Shell',
      '--method',
      `org.gnome.Shell.Extensions.${method}`,
      uuid,
    ])
  ).stdout;

/** The extension's state as the shell tells it (1: enabled). */
const shellState = async () =>
  Number(/'state': <([\d.]+)>/.exec(await extensions('GetExtensionInfo'))[1]);

/** The companion's own choice of route, as it starts: the route line and what it told stderr. */
async function companionStart() {
  const sampler = spawn(join(bin, 'sampler_tool'), ['serve'], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  sampler.stderr.on('data', (chunk) => (stderr += chunk));
  const { lines, until } = followLines(sampler.stdout);
  const route = await until(() => lines[0]?.line, {
    ms: 20000,
    failure: () => new Error(`sampler_tool printed no route: ${stderr}`),
  });
  sampler.stdin.end();
  await new Promise((resolve) => sampler.on('close', resolve));
  return { route, stderr };
}

const late = process.env.KORVANE_GNOME_EXTENSION === 'late';

test(
  'installed after the shell started: switched on for the next login, which the user is told',
  {
    skip: !late && 'the extension was there when the shell started',
  },
  async () => {
    await cp(join(process.env.KORVANE_SHELL_EXTENSION, uuid), join(extensionsDir, uuid), {
      recursive: true,
    });
    assert.doesNotMatch(await extensions('GetExtensionInfo'), /'state'/, 'the shell knows it');
    const { route, stderr } = await companionStart();
    assert.doesNotMatch(route, /focus=GNOME Shell extension/);
    assert.match(route, / shell_extension=on_at_next_login$/);
    assert.match(stderr, /log out and back in/);
    assert.match(await readFile(keyfile, 'utf8'), new RegExp(`enabled-extensions=.*${uuid}`));
  },
);

test(
  'first start: the companion switches its extension on, and a user who switched it off is left so',
  {
    skip: late && 'the extension came after the shell started',
  },
  async (t) => {
    await t.test('installed and off, as the package leaves it', async () => {
      assert.notEqual(await shellState(), 1);
      assert.doesNotMatch(await readFile(keyfile, 'utf8'), new RegExp(uuid));
    });

    await t.test('the first start turns it on and takes its route at once', async () => {
      const { route, stderr } = await companionStart();
      assert.match(route, /^route focus=GNOME Shell extension idle=Mutter idle monitor /, stderr);
      assert.match(route, / shell_extension=on_now$/);
      assert.equal(await shellState(), 1);
      // The shell keeps it on for the next login too.
      assert.match(await readFile(keyfile, 'utf8'), new RegExp(`enabled-extensions=.*${uuid}`));
    });

    await t.test('once on, a start has nothing to do', async () => {
      const { route } = await companionStart();
      assert.match(route, / shell_extension=not_needed$/);
    });

    await t.test('switched off by the user: left off, and the command is given', async () => {
      await extensions('DisableExtension');
      try {
        const { route, stderr } = await companionStart();
        assert.doesNotMatch(route, /focus=GNOME Shell extension/);
        assert.match(route, / shell_extension=left_off$/);
        assert.match(stderr, new RegExp(`gnome-extensions enable ${uuid}`));
        assert.notEqual(await shellState(), 1, 'switched on against the user');
      } finally {
        await extensions('EnableExtension');
      }
    });
  },
);
