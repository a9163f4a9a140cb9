import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeSample } from '../../support/fake-host.js';
import { backendError, iso, makeHarness } from '../../support/controller-harness.js';
import { lastSessionKey } from '../../../src/controller/last-session.js';

/** A linked harness in session s1, with two seconds of work collected and accepted. */
async function workedSession(storage) {
  const h = makeHarness({ linked: true, ...(storage ? { storage } : {}) });
  h.backend.running = h.session('s1');
  await h.boot();
  const t0 = h.clock.now();
  h.host.sample(makeSample(t0, 'code.exe'), makeSample(t0 + 2000, 'code.exe'));
  await h.tick(5000);
  return { h, t0 };
}

const accepted = (h, sessionId) =>
  h.backend
    .names('pushDesktopSegments')
    .filter((call) => call.args[1] === sessionId)
    .map((call) => call.args[2]);

test('the view of what was sent follows the running session and the last ended one', async (t) => {
  await t.test(
    'opened and closed from the status screen, showing what the backend took',
    async () => {
      const { h, t0 } = await workedSession();
      h.screens.last.model.onShowSent();
      const { sent } = h.screens.last.model;
      assert.equal(sent.sessions.length, 1);
      assert.equal(sent.sessions[0].kind, 'running');
      assert.deepEqual(
        sent.sessions[0].rows.map((row) => [row.startMs, row.endMs, row.state, row.waiting]),
        [[t0, t0 + 2000, 'work', false]],
        'the open segment as accepted, on the computer clock',
      );
      // Samples collected but not pushed yet wait: the open segment's growth and what follows.
      h.host.sample(makeSample(t0 + 3000, 'code.exe'), makeSample(t0 + 4000, 'steam.exe'));
      await h.tick(1000);
      assert.deepEqual(
        h.screens.last.model.sent.sessions[0].rows.map((row) => [
          row.endMs - t0,
          row.state,
          row.waiting,
        ]),
        [
          [2000, 'work', false],
          [3000, 'work', true],
          [4000, 'distract', true],
        ],
      );
      h.screens.last.model.sent.onBack();
      assert.equal(h.screens.last.model.sent, null);
    },
  );

  await t.test(
    "an ended session becomes the summary and the view's last session, also after a restart",
    async () => {
      const { h, t0 } = await workedSession();
      h.backend.running = null;
      await h.tick(5000);
      const { summary } = h.screens.last.model;
      assert.equal(summary.lengthSec, 25 * 60 + 60, 'the session as the phone set it');
      assert.deepEqual(summary.totals, { work: 2, neutral: 0, distract: 0, unknown: 0, idle: 0 });
      assert.deepEqual(JSON.parse(h.storage.getItem(lastSessionKey)).accepted, [
        { start_at: iso(t0), end_at: iso(t0 + 2000), state: 'work' },
      ]);

      const next = makeHarness({ linked: true, storage: h.storage });
      await next.boot();
      assert.deepEqual(next.screens.last.model.summary, summary);

      next.backend.running = next.session('s2');
      await next.tick(5000);
      assert.equal(next.screens.last.model.summary, null, 'a new session replaces the summary');
      next.screens.last.model.onShowSent();
      assert.deepEqual(
        next.screens.last.model.sent.sessions.map((s) => s.kind),
        ['running', 'ended'],
      );
    },
  );

  await t.test('a refused last push waits in the record until the backend takes it', async () => {
    const { h } = await workedSession();
    h.host.sample(makeSample(h.clock.now() + 1000, 'steam.exe'));
    let refuse = 2;
    h.backend.handlers.pushDesktopSegments = () => {
      if (refuse-- > 0) throw backendError('', 'TypeError: Failed to fetch');
    };
    h.backend.running = null;
    await h.tick(5000);
    assert.deepEqual(
      h.state.lastSession.waiting.map((s) => s.state),
      ['distract'],
    );
    for (let i = 0; i < 3; i += 1) await h.tick(1000);
    assert.equal(accepted(h, 's1').length >= 3, true);
    assert.deepEqual(h.state.lastSession.waiting, []);
    assert.deepEqual(
      h.state.lastSession.accepted.map((s) => s.state),
      ['work', 'distract'],
    );
    assert.deepEqual(JSON.parse(h.storage.getItem(lastSessionKey)).waiting, []);
  });

  await t.test('unlinking forgets the record and closes the view', async () => {
    const { h } = await workedSession();
    h.backend.running = null;
    await h.tick(5000);
    h.screens.last.model.onShowSent();
    await h.controller.unlinkComputer();
    assert.equal(h.state.lastSession, null);
    assert.equal(h.state.showingSent, false);
    assert.equal(h.storage.getItem(lastSessionKey), null);
  });
});
