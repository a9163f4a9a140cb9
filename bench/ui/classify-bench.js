// Time to turn one full drain (3600 samples, the host's buffer limit) into a timeline:
// classify + applyIdle + extendTimeline per sample, for each profile. Prints ms per batch.
//
//   node bench/ui/classify-bench.js [rounds]

import { applyIdle, classify } from '../../ui/src/rules/classifier.js';
import { extendTimeline } from '../../ui/src/rules/timeline.js';
import { batchSize, makeBatch } from './sample-batch.js';

const goalMs = 2;
const profiles = ['general', 'code', 'design', 'study', 'writing', 'social'];

/** classify + applyIdle alone, to tell the classifier's share from the timeline's. */
function classifyBatch(samples, profile) {
  const states = new Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    const sample = samples[i];
    states[i] = applyIdle(classify(sample, profile), sample.idleSec);
  }
  return states;
}

function runBatch(samples, profile) {
  let segments = [];
  for (const sample of samples) {
    const state = applyIdle(classify(sample, profile), sample.idleSec);
    segments = extendTimeline(segments, { ts: sample.ts, state });
  }
  return segments;
}

/** Median and 95th percentile of `rounds` timed runs of `work`, in ms. */
function measure(work, rounds) {
  for (let i = 0; i < 50; i += 1) work();
  const times = [];
  for (let i = 0; i < rounds; i += 1) {
    const start = process.hrtime.bigint();
    work();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { median: at(0.5), p95: at(0.95) };
}

const rounds = Number(process.argv[2] ?? 200);
const samples = makeBatch(20261222);
const idle = samples.filter((s) => s.idleSec >= 180).length;
const browser = samples.filter((s) => s.title !== null || s.domain !== null).length;
console.log(
  `batch: ${samples.length} samples (${browser} browser, ${idle} idle), ${rounds} rounds, ` +
    `node ${process.version}`,
);
console.log('profile   classify+idle ms (median p95)   +extendTimeline ms (median p95)   segments');
let worst = 0;
for (const profile of profiles) {
  const alone = measure(() => classifyBatch(samples, profile), rounds);
  const full = measure(() => runBatch(samples, profile), rounds);
  worst = Math.max(worst, full.median);
  const cell = ({ median, p95 }) =>
    `${median.toFixed(3).padStart(8)} ${p95.toFixed(3).padStart(8)}`;
  const segments = runBatch(samples, profile).length;
  console.log(
    `${profile.padEnd(9)} ${cell(alone)}                 ${cell(full)}                     ${segments}`,
  );
}
console.log(
  `worst median ${worst.toFixed(3)} ms per ${batchSize}-sample batch; goal <= ${goalMs} ms`,
);
