import assert from 'node:assert/strict';
import { test } from 'node:test';
import { BackendError } from '../../../src/backend/backend-client.js';
import { SessionTracker, serverTime } from '../../../src/controller/session-tracker.js';
import { createHost } from '../../../src/host/host.js';
import { FakeHost, makeSample } from '../../support/fake-host.js';

const iso = (ms) => new Date(ms).toISOString();

const testSession = {
  id: 'sess-1',
  profile: 'code',
  startedAt: 0,
  endsAt: 3_600_000,
  endedAt: null,
};
const editorApp = 'code.exe'; // work under every profile
const chatApp = 'telegram.exe'; // distracting, except under the social profile

/** Records pushes; refuses the ones asked to. */
class FakeSegmentBackend {
  pushes = [];
  refusals = 0;

  /** The delivery's send for the linked device, as the controller hands it to the tracker. */
  send = (sessionId, segments) => this.pushDesktopSegments('dev-1', sessionId, segments);

  async pushDesktopSegments(deviceId, sessionId, segments) {
    this.pushes.push({ deviceId, sessionId, segments });
    if (this.refusals > 0) {
      this.refusals -= 1;
      throw new BackendError({
        code: '',
        message: 'TypeError: Failed to fetch',
        details: '',
        hint: '',
      });
    }
  }

  /** The segments of each push as [start_at, end_at, state] with times in ms. */
  batches() {
    return this.pushes.map(({ segments }) =>
      segments.map(({ start_at, end_at, state }) => [
        Date.parse(start_at),
        Date.parse(end_at),
        state,
      ]),
    );
  }
}

function tracker({ session = testSession, offsetMs = 0 } = {}) {
  const host = new FakeHost();
  // The sampler runs, as after `start`: these cases drive collect and push on their own.
  host.sampling = true;
  const backend = new FakeSegmentBackend();
  return {
    host,
    backend,
    tracker: new SessionTracker(session, offsetMs, { host: createHost(host.invoke) }),
  };
}

test('a new tracker starts empty and makes no call', () => {
  const { host, backend, tracker: t } = tracker({ offsetMs: 12.5 });
  assert.equal(t.session, testSession);
  assert.equal(t.offsetMs, 12.5);
  assert.deepEqual(t.segments, []);
  assert.equal(t.pushFrom, 0);
  assert.equal(t.now, null);
  assert.deepEqual(t.totals(), { work: 0, neutral: 0, distract: 0, unknown: 0, idle: 0 });
  assert.deepEqual(host.calls, []);
  assert.deepEqual(backend.pushes, []);
});

test('start and stop switch the host sampling', async () => {
  const { host, backend, tracker: t } = tracker();
  await t.start();
  assert.equal(host.sampling, true);
  await t.stop(backend.send);
  assert.equal(host.sampling, false);
  assert.deepEqual(host.commands(), ['start_tracking', 'drain_samples', 'stop_tracking']);
});

test('collect classifies under the session profile and follows the latest sample', async (t) => {
  await t.test('a first work sample gives one zero-length segment and zero totals', async () => {
    const { host, tracker: tr } = tracker();
    host.sample(makeSample(1000, editorApp));
    await tr.collect();
    assert.deepEqual(tr.segments, [{ startTs: 1000, endTs: 1000, state: 'work' }]);
    assert.deepEqual(tr.totals(), { work: 0, neutral: 0, distract: 0, unknown: 0, idle: 0 });
    assert.deepEqual(tr.now, { appName: 'code', domain: null, state: 'work' });
  });

  await t.test('the profile decides', async () => {
    const social = tracker({ session: { ...testSession, profile: 'social' } });
    const code = tracker();
    for (const { host, tracker: tr } of [social, code]) {
      host.sample(makeSample(0, chatApp));
      await tr.collect();
    }
    assert.equal(social.tracker.now.state, 'work');
    assert.equal(code.tracker.now.state, 'distract');
  });

  await t.test('idle from 180 seconds without input, whatever the application', async () => {
    const { host, tracker: tr } = tracker();
    host.sample(
      makeSample(0, editorApp, { idleSec: 179 }),
      makeSample(1000, editorApp, { idleSec: 180 }),
    );
    await tr.collect();
    assert.deepEqual(tr.segments, [
      { startTs: 0, endTs: 0, state: 'work' },
      { startTs: 0, endTs: 1000, state: 'idle' },
    ]);
    assert.equal(tr.now.state, 'idle');
  });

  await t.test(
    'a sample from before the timeline end is dropped but still becomes now',
    async () => {
      const { host, tracker: tr } = tracker();
      host.sample(
        makeSample(5000, editorApp),
        makeSample(4000, 'firefox', { domain: 'youtube.com', title: 'x' }),
      );
      await tr.collect();
      assert.deepEqual(tr.segments, [{ startTs: 5000, endTs: 5000, state: 'work' }]);
      assert.deepEqual(tr.now, { appName: 'firefox', domain: 'youtube.com', state: 'distract' });
    },
  );

  await t.test('an empty drain changes nothing', async () => {
    const { host, tracker: tr } = tracker();
    host.sample(makeSample(0, editorApp), makeSample(2000, chatApp));
    await tr.collect();
    const before = { segments: tr.segments, now: tr.now };
    await tr.collect();
    assert.equal(tr.segments, before.segments);
    assert.equal(tr.now, before.now);
  });

  await t.test('totals count seconds per state over the whole timeline', async () => {
    const { host, tracker: tr } = tracker();
    host.sample(
      makeSample(0, editorApp),
      makeSample(1500, editorApp),
      makeSample(2500, chatApp),
      makeSample(20_000, chatApp), // after a gap: its own zero-length segment
      makeSample(21_250, 'nautilus'),
    );
    await tr.collect();
    assert.deepEqual(tr.totals(), { work: 1.5, neutral: 1.25, distract: 1, unknown: 0, idle: 0 });
  });
});

test('failures of the host pass to the caller unchanged', async (t) => {
  for (const [command, run] of [
    ['start_tracking', (tr) => tr.start()],
    ['drain_samples', (tr) => tr.collect()],
  ]) {
    await t.test(command, async () => {
      const { host, tracker: tr } = tracker();
      host.fail(command, `${command}: host trouble`);
      await assert.rejects(run(tr), { message: `${command}: host trouble` });
    });
  }
  await t.test('a drain that is not a list', async () => {
    const { host, tracker: tr } = tracker();
    host.answer('drain_samples', () => ({ ts: 1 }));
    await assert.rejects(tr.collect(), /other than a list/);
    assert.deepEqual(tr.segments, []);
  });
});

test('push sends what is new and re-sends the last segment', async () => {
  const { host, backend, tracker: tr } = tracker();
  await tr.push(backend.send);
  assert.deepEqual(backend.pushes, [], 'an empty timeline makes no call');

  host.sample(
    makeSample(0, editorApp),
    makeSample(1000, editorApp),
    makeSample(2000, chatApp),
    makeSample(3000, 'nautilus'),
  );
  await tr.collect();
  await tr.push(backend.send);
  assert.equal(tr.pushFrom, 2);

  host.sample(makeSample(4000, 'nautilus'));
  await tr.collect();
  await tr.push(backend.send);
  await tr.push(backend.send); // nothing new: the last segment goes again, unchanged

  assert.deepEqual(backend.batches(), [
    [
      [0, 1000, 'work'],
      [1000, 2000, 'distract'],
      [2000, 3000, 'neutral'],
    ],
    [[2000, 4000, 'neutral']],
    [[2000, 4000, 'neutral']],
  ]);
  assert.deepEqual(
    backend.pushes.map(({ deviceId, sessionId }) => [deviceId, sessionId]),
    [
      ['dev-1', 'sess-1'],
      ['dev-1', 'sess-1'],
      ['dev-1', 'sess-1'],
    ],
  );
});

test('a refused push is sent again from the same segment, with what grew meanwhile', async () => {
  const { host, backend, tracker: tr } = tracker();
  host.sample(makeSample(0, editorApp), makeSample(1000, chatApp));
  await tr.collect();
  await tr.push(backend.send); // accepted: segment 2 (index 1) leads the next batch

  host.sample(makeSample(2000, editorApp), makeSample(3000, 'nautilus'));
  await tr.collect();
  backend.refusals = 1;
  await assert.rejects(
    tr.push(backend.send),
    (failure) => failure instanceof BackendError && failure.code === '',
  );
  assert.equal(tr.pushFrom, 1, 'a failed push changes nothing');

  host.sample(makeSample(3500, 'nautilus'));
  await tr.collect();
  await tr.push(backend.send);

  const [, refused, resent] = backend.batches();
  assert.deepEqual(refused, [
    [0, 1000, 'distract'],
    [1000, 2000, 'work'],
    [2000, 3000, 'neutral'],
  ]);
  assert.deepEqual(resent, [
    [0, 1000, 'distract'],
    [1000, 2000, 'work'],
    [2000, 3500, 'neutral'],
  ]);
  assert.equal(tr.pushFrom, 3);
});

test('wire times are the server clock in ISO 8601 UTC, cut toward zero', async (t) => {
  const cases = [
    { ts: 0, offsetMs: 1500.5, expected: '1970-01-01T00:00:01.500Z' },
    { ts: 1000, offsetMs: -0.5, expected: '1970-01-01T00:00:00.999Z' },
    { ts: 0, offsetMs: -1.5, expected: '1969-12-31T23:59:59.999Z' },
    { ts: 1_766_361_600_123, offsetMs: 3900.999, expected: '2025-12-22T00:00:04.023Z' },
  ];
  for (const { ts, offsetMs, expected } of cases) {
    await t.test(`${ts} + ${offsetMs}`, () => assert.equal(serverTime(ts, offsetMs), expected));
  }
  await t.test('push applies the tracker offset', async () => {
    const { host, backend, tracker: tr } = tracker({ offsetMs: 1500.5 });
    host.sample(makeSample(0, editorApp), makeSample(1000, editorApp));
    await tr.collect();
    await tr.push(backend.send);
    assert.deepEqual(backend.pushes[0].segments, [
      { start_at: '1970-01-01T00:00:01.500Z', end_at: '1970-01-01T00:00:02.500Z', state: 'work' },
    ]);
  });
});

test('pushes carry only time within the session, on the server clock', async (t) => {
  // On the server clock the session runs 1000..5000; the tracker's offset is +500.
  const session = { ...testSession, startedAt: 1000, endsAt: 5000 };
  await t.test('the last push of a session that ran out is cut at ends_at', async () => {
    const { host, backend, tracker: tr } = tracker({ session, offsetMs: 500 });
    host.sample(makeSample(0, editorApp), makeSample(1000, editorApp), makeSample(5000, chatApp));
    await tr.stop(backend.send);
    assert.deepEqual(backend.batches(), [
      [
        [1000, 1500, 'work'],
        [1500, 5000, 'distract'],
      ],
    ]);
  });

  await t.test('ended_at cuts earlier; a batch wholly after it is not sent', async () => {
    const ended = { ...session, endedAt: 2000 };
    const { host, backend, tracker: tr } = tracker({ session: ended, offsetMs: 500 });
    host.sample(
      makeSample(1000, editorApp),
      makeSample(2000, editorApp),
      makeSample(3000, chatApp),
    );
    await tr.collect();
    await tr.push(backend.send);
    host.sample(makeSample(4000, chatApp));
    await tr.collect();
    await tr.push(backend.send); // the re-sent last segment lies wholly after the end
    assert.deepEqual(backend.batches(), [[[1500, 2000, 'work']]]);
    assert.equal(tr.pushFrom, 1);
  });
});

test('stop collects, pushes and stops sampling', async (t) => {
  await t.test('the last samples are merged and sent', async () => {
    const { host, backend, tracker: tr } = tracker();
    await tr.start();
    host.sample(makeSample(0, editorApp), makeSample(1000, editorApp));
    await tr.stop(backend.send);
    assert.deepEqual(backend.batches(), [[[0, 1000, 'work']]]);
    assert.deepEqual(host.commands(), ['start_tracking', 'drain_samples', 'stop_tracking']);
  });

  await t.test('a refusing backend still lets sampling stop', async () => {
    const { host, backend, tracker: tr } = tracker();
    await tr.start();
    host.sample(makeSample(0, editorApp));
    backend.refusals = 1;
    await tr.stop(backend.send);
    assert.equal(backend.pushes.length, 1);
    assert.equal(host.sampling, false);
    assert.equal(host.commands().at(-1), 'stop_tracking');
  });

  await t.test(
    'a failed last collect still sends what was merged, stops sampling, then fails',
    async () => {
      const { host, backend, tracker: tr } = tracker();
      await tr.start();
      host.sample(makeSample(0, editorApp), makeSample(1000, editorApp));
      await tr.collect();
      host.fail('drain_samples', 'drain broke');
      await assert.rejects(tr.stop(backend.send), { message: 'drain broke' });
      assert.deepEqual(backend.batches(), [[[0, 1000, 'work']]]);
      assert.equal(host.sampling, false);
    },
  );
});

test('a changed clock offset moves what is sent from then on, not what was accepted', async (t) => {
  // Work from 0 to 2000, pushed on offset 0; then a poll measures `offsetMs` and two more work
  // samples come at `later` on the computer's clock.
  const cases = [
    {
      name: 'jitter: the open segment keeps its start, and grows on its first offset',
      offsetMs: 40,
      later: [3000, 4000],
      expected: [[0, 4000, 'work']],
    },
    {
      name: 'the backend clock set 600 s on: the time after the change is a segment of its own',
      offsetMs: 600_000,
      later: [3000, 4000],
      expected: [
        [0, 2000, 'work'],
        [602_000, 604_000, 'work'],
      ],
    },
    {
      name: 'the computer clock set 600 s on: what follows lands on the backend clock',
      offsetMs: -600_000,
      later: [603_000, 604_000],
      expected: [
        [0, 2000, 'work'],
        [3000, 4000, 'work'],
      ],
    },
    {
      name: 'the backend clock set back: a later start never precedes the end before it',
      offsetMs: -600_000,
      later: [3000, 4000],
      expected: [
        [0, 2000, 'work'],
        [2000, 2000, 'work'],
      ],
    },
  ];
  for (const { name, offsetMs, later, expected } of cases) {
    await t.test(name, async () => {
      const { host, backend, tracker: tr } = tracker();
      host.sample(makeSample(0, editorApp), makeSample(2000, editorApp));
      await tr.collect();
      await tr.push(backend.send);
      tr.setOffset(offsetMs);
      host.sample(...later.map((ts) => makeSample(ts, editorApp)));
      await tr.collect();
      await tr.push(backend.send);
      assert.deepEqual(backend.batches().at(-1), expected);
    });
  }

  // Jitter either way: the open segment keeps offset 0, the next one takes the new offset, and
  // its start meets the end before it, neither before it (-40) nor a few ms after it (+40.6).
  for (const { name, offsetMs, expected } of [
    {
      name: 'a start held back behind the end before it stays so in every re-send',
      offsetMs: -40,
      expected: [
        [
          [0, 2000, 'work'],
          [2000, 2960, 'distract'],
        ],
        [[2000, 3960, 'distract']],
      ],
    },
    {
      name: 'a start after jitter the other way meets the end before it: no gap of those ms',
      offsetMs: 40.6,
      expected: [
        [
          [0, 2000, 'work'],
          [2000, 3040, 'distract'],
        ],
        [[2000, 4040, 'distract']],
      ],
    },
  ]) {
    await t.test(name, async () => {
      const { host, backend, tracker: tr } = tracker();
      host.sample(makeSample(0, editorApp), makeSample(2000, editorApp));
      await tr.collect();
      await tr.push(backend.send);
      tr.setOffset(offsetMs);
      host.sample(makeSample(3000, chatApp));
      await tr.collect();
      await tr.push(backend.send);
      host.sample(makeSample(4000, chatApp));
      await tr.collect();
      await tr.push(backend.send);
      assert.deepEqual(backend.batches().slice(1), expected);
    });
  }

  await t.test('segments never accepted are sent on the latest offset', async () => {
    const { host, backend, tracker: tr } = tracker();
    host.sample(makeSample(0, editorApp), makeSample(1000, chatApp));
    await tr.collect();
    backend.refusals = 1;
    await assert.rejects(tr.push(backend.send));
    tr.setOffset(5000);
    await tr.push(backend.send);
    assert.deepEqual(backend.batches().at(-1), [
      [5000, 5000, 'work'],
      [5000, 6000, 'distract'],
    ]);
  });

  await t.test('a sample at or before the cut is dropped; the cut waits for the next', async () => {
    const { host, backend, tracker: tr } = tracker();
    host.sample(makeSample(0, editorApp), makeSample(2000, editorApp));
    await tr.collect();
    await tr.push(backend.send);
    tr.setOffset(10_000);
    host.sample(makeSample(2000, chatApp), makeSample(3000, chatApp));
    await tr.collect();
    await tr.push(backend.send);
    assert.deepEqual(backend.batches().at(-1), [
      [0, 2000, 'work'],
      [12_000, 13_000, 'distract'],
    ]);
  });
});

test('after stop, unsent holds exactly what the backend did not accept', async (t) => {
  for (const { name, refusals, expected } of [
    { name: 'last push accepted', refusals: 0, expected: [] },
    {
      name: 'last push refused',
      refusals: 1,
      expected: [
        { start_at: iso(0), end_at: iso(1000), state: 'work' },
        { start_at: iso(1000), end_at: iso(2000), state: 'distract' },
      ],
    },
  ]) {
    await t.test(name, async () => {
      const { host, backend, tracker: tr } = tracker();
      host.sample(makeSample(0, editorApp), makeSample(1000, editorApp), makeSample(2000, chatApp));
      backend.refusals = refusals;
      await tr.stop(backend.send);
      assert.deepEqual(tr.unsent(), expected);
      assert.equal(host.sampling, false);
    });
  }
});
