// The tray icon as a person sees it: with no StatusNotifier watcher on the bus the indicator
// docks in a visible XEmbed tray panel (trayer, started here at the bottom right of the
// screen), pictured without and with sampling. The pictures stay in the artifacts.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { artifacts, bin, eventually, launch } from './desktop.js';

const run = promisify(execFile);

// The panel's corner of the 1280x800 screen.
const corner = ['1080', '740', '200', '60'];

/**
 * Pictures the panel's corner; answers the picture's count of strongly red pixels (the mark)
 * and of pixels in the icon's own violet and blue (the icon itself, not a stand-in for it).
 */
async function picture(name) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  await run(join(bin, 'x11_tool'), ['screenshot', file, ...corner]);
  const count = async (job) =>
    Number((await run(join(bin, 'x11_tool'), [job, file])).stdout.trim());
  return { red: await count('red-pixels'), icon: await count('icon-pixels') };
}

// Fewer pixels of its colours than this is no icon: the plain one has some 240, marked 200.
const iconDrawn = 40;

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
      `window.webkit.messageHandlers.korvane.postMessage(JSON.stringify({id: 0, cmd: '${cmd}', args: {}}))`,
    );
  try {
    await app.waitFor(/^loaded app:\/\/main\//);
    // The panel draws the icon a little after the item docks: a picture without a mark
    // counts only once the icon is in it.
    const plain = await eventually(
      async () => {
        const seen = await picture('tray-plain');
        return seen.icon >= iconDrawn && seen;
      },
      { what: 'the plain icon in the tray' },
    );
    assert.equal(plain.red, 0, 'a red mark without sampling');
    post('start_tracking');
    await app.waitFor(/"cmd":"start_tracking".* -> ok null$/);
    const tracking = await eventually(
      async () => {
        const seen = await picture('tray-tracking');
        return seen.red > 0 && seen;
      },
      { what: 'the recording mark in the tray' },
    );
    assert.ok(tracking.red >= 4, `${tracking.red} red pixels`);
    assert.ok(
      tracking.icon >= iconDrawn,
      `the icon under the mark: ${tracking.icon} of its pixels`,
    );
    post('stop_tracking');
    await app.waitFor(/"cmd":"stop_tracking".* -> ok null$/);
    await eventually(
      async () => {
        const seen = await picture('tray-plain-again');
        return seen.red === 0 && seen.icon >= iconDrawn;
      },
      { what: 'the plain icon again after sampling stopped' },
    );
    // Docking in an XEmbed panel makes GDK report a thaw it never froze; the start stays quiet.
    assert.doesNotMatch(app.stderr(), /Gdk-CRITICAL|gdk_window_thaw_toplevel_updates/);
  } finally {
    await app.stop();
    panel.kill();
  }
});
