import assert from 'node:assert/strict';
import { test } from 'node:test';
import { commandsSince, linkedHarness } from '../../support/controller-harness.js';

test('the start-at-login box shows what the host reports', async (t) => {
  const cases = [
    // [start value, host setup, command sent, value after]
    ['unread', () => {}, 'plugin:autostart|enable', 'on'],
    ['off', () => {}, 'plugin:autostart|enable', 'on'],
    ['on', () => {}, 'plugin:autostart|disable', 'off'],
    [
      'off',
      (host) => host.fail('plugin:autostart|enable', 'access denied'),
      'plugin:autostart|enable',
      'off',
    ],
    [
      'on',
      (host) => host.fail('plugin:autostart|is_enabled', 'access denied'),
      'plugin:autostart|disable',
      'off',
    ],
  ];
  for (const [start, setup, command, after] of cases) {
    const h = await linkedHarness();
    h.host.startAtLogin = start === 'on';
    h.state.startAtLogin = start;
    setup(h.host);
    const from = h.host.calls.length;
    const renders = h.screens.renders.length;
    await h.controller.toggleStartAtLogin();
    const label = `${start} → ${after}`;
    assert.equal(commandsSince(h, from)[0], command, label);
    assert.equal(h.state.startAtLogin, after, label);
    assert.equal(h.screens.renders.length, renders + 1, label);
    assert.equal(h.screens.last.model.startAtLogin, after, label);
  }
  const h = await linkedHarness();
  h.host.fail('plugin:autostart|enable', 'access denied');
  await h.controller.toggleStartAtLogin();
  assert.equal(h.log.labelled('autostart')[0].message, 'access denied');
});
