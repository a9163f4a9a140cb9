// The wired companion against development backends set up to misbehave: clocks far off, short
// token lives, lost connections, refused steps and pushes, a crash and a quit. Each scenario
// asks what the user would see and what the backend ends up holding.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { pollIntervalMs } from '../../src/controller/session-following.js';
import { approvalRetryMaxMs, codeRetryMs } from '../../src/controller/linking.js';
import { messages } from '../../src/screens/messages.js';
import { unsentRetryMaxMs } from '../../src/controller/unsent-segments.js';
import { makeSample } from '../support/fake-host.js';
import { startDevBackend } from './devbackend.js';
import { linkedCompanion, wiredCompanion } from './wired-companion.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Backends by their flags, each started once and shared by the scenarios that use it. */
const servers = new Map();
async function backendWith(...flags) {
  const key = flags.join(' ');
  if (!servers.has(key)) servers.set(key, await startDevBackend(flags));
  return servers.get(key);
}
after(async () => {
  for (const server of servers.values()) await server.stop();
});

let plain;
before(async () => {
  plain = await backendWith();
});

async function requestsOf(server, route) {
  const { counts } = await server.admin('counters');
  return counts[route]?.requests ?? 0;
}

/** The latest session's segments as the backend holds them, times in ms. */
async function storedSegments(server, email) {
  const { segments } = await server.admin('segments', { email });
  return segments.map((s) => ({
    start: Date.parse(s.start_at),
    end: Date.parse(s.end_at),
    state: s.state,
  }));
}

/** One work sample a second on the companion's clock, `count` of them, the last one now. */
function workSamples(c, count) {
  const now = c.clock.now();
  const samples = [];
  for (let i = count - 1; i >= 0; i -= 1) samples.push(makeSample(now - i * 1000, 'code.exe'));
  c.fakeHost.sample(...samples);
  return { first: samples[0].ts, last: now };
}

/** Links a companion for `email`, starts a session on the phone and lets the companion see it. */
async function inSession(server, email, minutes = 30) {
  const c = await linkedCompanion(server, email);
  await server.admin('start', { email, profile: 'code', minutes });
  c.skip(pollIntervalMs);
  await c.tick();
  assert.ok(c.state.activeTracker, 'no session tracked');
  return c;
}

test('pairing with the backend clock 10 min off: one code, polled every tick, its own life shown', async (t) => {
  for (const skewMs of [-600_000, 600_000]) {
    await t.test(`${skewMs / 60_000} min`, async () => {
      const server = await backendWith('--clock-skew-ms', String(skewMs));
      await server.admin('counters', { reset: true });
      const c = wiredCompanion(server);
      await c.boot();
      const ticks = Math.ceil((codeRetryMs * 1.5) / 1000);
      for (let i = 0; i < ticks; i += 1) {
        c.skip(1000);
        await c.tick();
      }
      assert.equal(await requestsOf(server, 'pair_device:start'), 1);
      assert.ok((await requestsOf(server, 'pair_device:poll')) >= ticks - 1);
      const { ticket, serverNow, message } = c.screens.last;
      const leftMs = ticket.expiresAt - serverNow;
      assert.ok(leftMs > 0 && leftMs <= 600_000, `the countdown shows ${leftMs / 1000} s`);
      assert.equal(message, null);

      await server.admin('approve', { code: ticket.code, email: `skew${skewMs}@korvane.test` });
      await c.tick();
      assert.ok(c.deviceId(), 'the approval did not link');
    });
  }
});

test('an approval outlives failed steps after it: linked with it, one device in the account', async (t) => {
  for (const route of ['verify', 'link_device_session']) {
    await t.test(`${route} refused twice`, async () => {
      const email = `steps-${route}@korvane.test`;
      await plain.admin('counters', { reset: true });
      const c = wiredCompanion(plain);
      await c.boot();
      await plain.admin('fault', { route, status: 503, count: 2 });
      await plain.admin('approve', { code: c.screens.last.ticket.code, email });
      for (let i = 0; i < 10 && !c.deviceId(); i += 1) {
        c.skip(approvalRetryMaxMs);
        await c.tick();
      }
      await plain.admin('fault', { clear: true });
      assert.ok(c.deviceId(), 'not linked');
      assert.equal(c.screens.last.screen, 'status');
      assert.equal(await requestsOf(plain, 'pair_device:start'), 1, 'a second code was asked for');
      const { devices } = await plain.admin('status', { email });
      assert.equal(devices.length, 1);
      assert.ok(devices[0].linked_at);
    });
  }
});

test('an outage longer than the token life: still linked, the error shown, nothing lost', async (t) => {
  const server = await backendWith('--token-lifetime', '3');
  const email = 'outage@korvane.test';
  const c = await inSession(server, email);
  // The host's sampler: one work sample for every second that has passed, however long a
  // tick waited.
  const firstTs = c.clock.now();
  let nextTs = firstTs;
  const sampleUpToNow = () => {
    for (; nextTs <= c.clock.now(); nextTs += 1000) {
      c.fakeHost.sample(makeSample(nextTs, 'code.exe'));
    }
  };
  const tickAfter = async (ms) => {
    await sleep(ms);
    sampleUpToNow();
    await c.tick();
  };
  await tickAfter(0);

  c.connection.offline = true;
  const downAt = Date.now();
  // Well past the token's life, with polls and pushes due.
  while (Date.now() - downAt < 8000) await tickAfter(1000);
  assert.equal(c.screens.last.screen, 'status');
  assert.ok([messages.noConnection, messages.pushFailed].includes(c.screens.last.model.error));
  c.connection.offline = false;
  const upAt = Date.now();

  // The client library tries a failed renewal again only after its cooldown (60 s); until
  // then the companion stays linked and says it has no connection.
  let segments = [];
  const lastTs = () => nextTs - 1000;
  while (Date.now() - upAt < 90_000) {
    await tickAfter(1000);
    assert.ok(c.deviceId(), 'unlinked');
    assert.equal(c.screens.last.screen, 'status');
    segments = await storedSegments(server, email);
    const caughtUp = segments.at(-1)?.end >= lastTs() + c.state.clockOffsetMs - 2000;
    if (c.screens.last.model.error === null && caughtUp) break;
  }
  const recoveredSec = Math.round((Date.now() - upAt) / 1000);
  t.diagnostic(`pushes accepted again ${recoveredSec} s after the outage`);
  assert.equal(c.state.signedOutNotice, null);
  assert.equal(c.screens.last.model.error, null, 'the error stayed');
  const work = segments
    .filter((s) => s.state === 'work')
    .reduce((sum, s) => sum + s.end - s.start, 0);
  const sampled = segments.at(-1).end - segments[0].start;
  assert.ok(work >= sampled - 1000, `${work} of ${sampled} ms stored as work`);
  assert.ok(sampled >= lastTs() - firstTs - 3000, `${sampled} ms stored of ${lastTs() - firstTs}`);
});

test('the backend 5 min ahead with 2 s tokens: every poll and push goes through', async () => {
  const server = await backendWith('--token-lifetime', '2', '--clock-skew-ms', '300000');
  const email = 'ahead@korvane.test';
  const c = await inSession(server, email);
  for (let i = 0; i < 4; i += 1) {
    await sleep(2200); // the token the client holds has run out on the backend's clock
    workSamples(c, 2);
    c.skip(pollIntervalMs);
    await c.tick();
    assert.equal(c.screens.last.model.error, null, `round ${i}`);
  }
  assert.ok(c.deviceId());
  assert.ok((await storedSegments(server, email)).length > 0);
});

// Real time passes between the samples and the pushes that carry them here: skipping the
// controller's clock would read to the backend as the computer's clock being set on.
const pushInterval = () => sleep(pollIntervalMs + 100);

test('a refused last push is sent again until taken, also once the next session runs', async () => {
  const email = 'lastpush@korvane.test';
  const c = await inSession(plain, email);
  await sleep(3000);
  workSamples(c, 3);
  await pushInterval();
  await c.tick();
  await sleep(3000);
  const { last } = workSamples(c, 3);
  const lastOnServer = last + c.state.clockOffsetMs;
  await plain.admin('end', { email });
  await plain.admin('fault', { route: 'push_desktop_segments', status: 503, count: 2 });
  await pushInterval();
  await c.tick(); // the session has ended: the last push is refused, and once more this tick
  const { session: ended } = await plain.admin('status', { email });
  const { session: next } = await plain.admin('start', { email, profile: 'code', minutes: 30 });
  for (let i = 0; i < 5; i += 1) {
    c.skip(unsentRetryMaxMs);
    await c.tick();
  }
  assert.equal(c.state.activeTracker?.session.id, next.id);
  const { segments } = await plain.admin('segments', { session: ended.id });
  const lastEnd = Math.max(...segments.map((s) => Date.parse(s.end_at)));
  assert.ok(lastEnd >= lastOnServer - 1000, `its last ${lastOnServer - lastEnd} ms are missing`);
  assert.deepEqual(
    c.logged.filter(([label]) => label === 'unsent segments'),
    [],
  );
});

test('a crash loses nothing the backend had not taken, and a quit pushes the last seconds', async () => {
  const email = 'crash@korvane.test';
  const first = await inSession(plain, email);
  await plain.admin('fault', { route: 'push_desktop_segments', status: 503, count: 100 });
  await sleep(3000);
  const { last: crashedAt } = workSamples(first, 3);
  const crashedOnServer = crashedAt + first.state.clockOffsetMs;
  await pushInterval();
  await first.tick(); // refused; then the program is gone without a word
  await plain.admin('fault', { clear: true });

  const next = wiredCompanion(plain, { storage: first.storage });
  await next.boot();
  const { segments } = await plain.admin('segments', { email });
  const lastEnd = Math.max(...segments.map((s) => Date.parse(s.end_at)));
  assert.ok(Math.abs(lastEnd - crashedOnServer) < 1000, 'the seconds before the crash are missing');

  const { last: quitAt } = workSamples(next, 2);
  await next.controller.prepareToQuit();
  const after = await plain.admin('segments', { email });
  const quitEnd = Math.max(...after.segments.map((s) => Date.parse(s.end_at)));
  const quitOnServer = quitAt + next.state.clockOffsetMs;
  assert.ok(Math.abs(quitEnd - quitOnServer) < 1000, 'the seconds before the quit are missing');
});

test('the computer clock set 10 min on mid-session: what follows lands on the backend clock', async () => {
  const email = 'clock@korvane.test';
  const c = await inSession(plain, email, 5);
  workSamples(c, 3);
  c.skip(pollIntervalMs);
  await c.tick();
  c.skip(600_000);
  const { last } = workSamples(c, 3);
  await c.tick();
  c.skip(pollIntervalMs);
  await c.tick();
  assert.equal(c.screens.last.model.error, null);
  const { segments } = await plain.admin('segments', { email });
  const serverNow = Date.parse((await plain.admin('counters')).server_now);
  const lastEnd = Math.max(...segments.map((s) => Date.parse(s.end_at)));
  // The last sample was taken just now on the real clock; `last` is that time on the
  // computer's clock, 10 min and the skipped polls ahead.
  const behindMs = serverNow - lastEnd;
  assert.ok(behindMs >= 0 && behindMs < 15_000, `the last segment ends ${behindMs} ms before now`);
  assert.ok(last > lastEnd);
});
