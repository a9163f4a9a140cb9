// The tray icon as a person sees it: with no StatusNotifier watcher on the bus the indicator
// docks in a visible XEmbed tray panel (trayer, started here at the bottom right of the
// screen), pictured without and with sampling. The pictures stay in the artifacts.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { artifacts, bin, eventually, launch, sleep } from './desktop.js';

const run = promisify(execFile);

// The panel's corner of the 1280x800 screen.
const corner = ['1080', '740', '200', '60'];

/** Pictures the panel's corner; answers the picture's count of strongly red pixels. */
async function picture(name) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  await run(join(bin, 'x11_tool'), ['screenshot', file, ...corner]);
  return Number((await run(join(bin, 'x11_tool'), ['red-pixels', file])).stdout.trim());
}

/** The panel, once its window is mapped; kill() takes it down. */
async function startPanel() {
  const panel = spawn(
    'trayer',
    [
      '--edge',
      'bottom',
      '--align',
      'right',
      '--widthtype',
      'request',
      '--height',
      '32',
      '--tint',
      '0x303030',
      '--transparent',
      'true',
      '--alpha',
      '0',
    ],
    { stdio: 'ignore' },
  );
  await eventually(
    async () => {
      try {
        return (
          (
            await run('xdotool', ['search', '--onlyvisible', '--pid', String(panel.pid)])
          ).stdout.trim() !== ''
        );
      } catch {
        return false; // nothing mapped yet
      }
    },
    { what: 'the tray panel' },
  );
  return panel;
}

test('the tray icon carries the recording mark only while sampling', async () => {
  const panel = await startPanel();
  const app = launch('korvane_probe_ui', { args: ['--hidden', '--probe-script-stdin'] });
  const post = (cmd) =>
    app.script(
      `window.webkit.messageHandlers.korvane.postMessage(JSON.stringify({cmd: '${cmd}', args: {}}))`,
    );
  try {
    await app.waitFor(/^loaded app:\/\/main\//);
    // The panel draws the icon a little after the item docks.
    await sleep(1500);
    assert.equal(await picture('tray-plain'), 0, 'a red mark without sampling');
    post('start_tracking');
    await app.waitFor(/"cmd":"start_tracking".* -> ok null$/);
    const red = await eventually(async () => (await picture('tray-tracking')) || false, {
      what: 'the recording mark in the tray',
    });
    assert.ok(red >= 4, `${red} red pixels`);
    post('stop_tracking');
    await app.waitFor(/"cmd":"stop_tracking".* -> ok null$/);
    await eventually(async () => (await picture('tray-plain-again')) === 0, {
      what: 'the mark gone after sampling stopped',
    });
    // Docking in an XEmbed panel makes GDK report a thaw it never froze; the start stays quiet.
    assert.doesNotMatch(app.stderr(), /Gdk-CRITICAL|gdk_window_thaw_toplevel_updates/);
  } finally {
    await app.stop();
    panel.kill();
  }
});
