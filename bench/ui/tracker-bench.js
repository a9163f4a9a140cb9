// The session tracker's side of a tick, with the host and the backend answering at once:
// `collect` of one full drain (3600 samples) into a fresh timeline and into the timeline of a
// long session, and `push` of an ordinary batch and of a backlog left by an hour offline.
// Prints ms per operation.
//
//   node bench/ui/tracker-bench.js [rounds]

import { SessionTracker } from '../../ui/src/controller/session-tracker.js';
import { batchSize, makeBatch } from './sample-batch.js';

const session = { id: 'bench', profile: 'general', startedAt: 0, endsAt: Infinity, endedAt: null };
// The backend answers at once.
const send = async () => {};

/**
 * A tracker whose host hands out the given drains in turn.
 * @param {object[][]} drains
 */
function trackerWith(drains) {
  let next = 0;
  const host = {
    startTracking: async () => {},
    stopTracking: async () => {},
    drainSamples: async () => drains[next++] ?? [],
  };
  return new SessionTracker(session, 1234.5, { host });
}

/** A tracker that has already followed `hours` of a session, everything sent but the last. */
async function longSession(hours) {
  const drains = [];
  for (let h = 0; h < hours; h += 1) {
    drains.push(makeBatch(1000 + h, { startTs: 1_766_000_000_000 + h * batchSize * 1000 }));
  }
  const tracker = trackerWith(drains);
  for (let h = 0; h < hours; h += 1) await tracker.collect();
  await tracker.push(send);
  return tracker;
}

/** Median and 95th percentile of timed runs; `prepare` runs outside the timing. */
async function measure(prepare, work, rounds) {
  const times = [];
  for (let i = 0; i < rounds + 10; i += 1) {
    const input = await prepare();
    const start = process.hrtime.bigint();
    await work(input);
    if (i >= 10) times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { median: at(0.5), p95: at(0.95) };
}

const rounds = Number(process.argv[2] ?? 50);
const batch = makeBatch(20261222);
const cell = ({ median, p95 }) => `${median.toFixed(3).padStart(8)} ${p95.toFixed(3).padStart(8)}`;
const row = (name, figures, note) => console.log(`${name.padEnd(44)} ${cell(figures)}   ${note}`);

console.log(`session tracker, ${rounds} rounds, node ${process.version}`);
console.log(`${'operation'.padEnd(44)}   median      p95   ms`);

const fresh = await measure(
  () => trackerWith([batch]),
  (t) => t.collect(),
  rounds,
);
row(
  `collect ${batchSize} samples, fresh timeline`,
  fresh,
  `${trackerWith([]).segments.length} segments before`,
);

for (const hours of [4, 8]) {
  const base = await longSession(hours);
  const before = base.segments.length;
  const next = makeBatch(7, { startTs: 1_766_000_000_000 + hours * batchSize * 1000 });
  const prepare = () => {
    const t = trackerWith([next]);
    t.segments = base.segments.slice();
    return t;
  };
  const figures = await measure(prepare, (t) => t.collect(), rounds);
  row(`collect ${batchSize} samples after ${hours} h`, figures, `${before} segments before`);
}

const ordinary = await longSession(4);
ordinary.segments = ordinary.segments.slice();
const fiveSeconds = () => {
  const t = trackerWith([]);
  t.segments = ordinary.segments;
  t.pushFrom = ordinary.segments.length - 2;
  return t;
};
row(
  'push 2 segments (an ordinary tick)',
  await measure(fiveSeconds, (t) => t.push(send), rounds),
  '',
);

const backlog = await longSession(1);
const offline = () => {
  const t = trackerWith([]);
  t.segments = backlog.segments;
  t.pushFrom = 0;
  return t;
};
const backlogFigures = await measure(offline, (t) => t.push(send), rounds);
row(`push ${backlog.segments.length} segments (an hour offline)`, backlogFigures, '');
