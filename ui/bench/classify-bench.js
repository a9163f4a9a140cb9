// Time to turn one full drain (3600 samples, the host's buffer limit) into a timeline:
// classify + applyIdle + extendTimeline per sample, for each profile. Prints ms per batch.
//
//   node bench/classify-bench.js [rounds]

import { applyIdle, classify } from '../src/classifier.js';
import { extendTimeline } from '../src/timeline.js';

const kBatchSize = 3600;
const kGoalMs = 2;
const profiles = ['general', 'code', 'design', 'study', 'writing', 'social'];

/** A small deterministic generator, so every run measures the same batch. */
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const appActivities = [
  { appId: 'code.exe' },
  { appId: 'code' },
  { appId: 'idea64.exe' },
  { appId: 'com.jetbrains.pycharm' },
  { appId: 'windowsterminal.exe' },
  { appId: 'gnome-terminal-server' },
  { appId: 'winword.exe' },
  { appId: 'figma.exe' },
  { appId: 'slack.exe' },
  { appId: 'discord.exe' },
  { appId: 'telegram-desktop' },
  { appId: 'explorer.exe' },
  { appId: 'nautilus' },
  { appId: 'steam.exe' },
  { appId: 'notepad.exe' },
  { appId: 'spotify.exe' },
  { appId: 'xterm' },
];

const titles = [
  'acme/korvane: Pull request #1042 - GitHub - Google Chrome',
  'javascript - Why does Array.prototype.at return undefined? - Stack Overflow - Google Chrome',
  'lo-fi beats to study to - YouTube - Google Chrome',
  'Inbox (12) - someone@example.com - Gmail - Google Chrome',
  'Photosynthesis - Wikipedia — Mozilla Firefox',
  'Quarterly plan - Google Docs - Google Chrome',
  'r/programming - Reddit — Mozilla Firefox',
  'Sprint board - Jira - Microsoft Edge',
  'New Tab - Google Chrome',
  'Weather forecast for the week ahead, hourly and ten-day outlook - Microsoft Edge',
];
const browsers = ['chrome.exe', 'msedge.exe', 'firefox.exe', 'firefox-esr', 'chromium'];
const hosts = [
  ['github.com', 'acme'],
  ['www.youtube.com', 'watch'],
  ['www.instagram.com', 'reels'],
  ['docs.google.com', 'document'],
  ['en.wikipedia.org', 'wiki'],
  ['news.example.org', ''],
];

/** One activity: an application, a browser with a title, or (rarely) a browser with a host. */
function pickActivity(next) {
  const roll = next();
  const any = (list) => list[Math.floor(next() * list.length)];
  if (roll < 0.5) return any(appActivities);
  if (roll < 0.9) return { appId: any(browsers), domain: null, section: null, title: any(titles) };
  const [domain, section] = any(hosts);
  return { appId: any(browsers), domain, section, title: null };
}

/** Samples one second apart in stretches of one activity, some ending in a pause at the desk. */
function makeBatch(seed) {
  const next = random(seed);
  const samples = [];
  let ts = 1_766_000_000_000;
  while (samples.length < kBatchSize) {
    const activity = pickActivity(next);
    const stretch = 5 + Math.floor(next() * 120);
    const pause = next() < 0.15 ? 200 + Math.floor(next() * 400) : 0;
    let idleSec = 0;
    for (let i = 0; i < stretch + pause && samples.length < kBatchSize; i += 1) {
      idleSec = i < stretch ? next() * 5 : idleSec + 1;
      // The shape of the host's records: every field present, absent ones null.
      samples.push({
        ts,
        appId: activity.appId,
        appName: activity.appId.replace(/\.exe$/, ''),
        domain: activity.domain ?? null,
        section: activity.section ?? null,
        title: activity.title ?? null,
        idleSec,
      });
      ts += next() < 0.01 ? 7000 : 1000; // now and then the sampler missed a few seconds
    }
  }
  return samples;
}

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
  const cell = ({ median, p95 }) => `${median.toFixed(3).padStart(8)} ${p95.toFixed(3).padStart(8)}`;
  const segments = runBatch(samples, profile).length;
  console.log(`${profile.padEnd(9)} ${cell(alone)}                 ${cell(full)}                     ${segments}`);
}
console.log(`worst median ${worst.toFixed(3)} ms per ${kBatchSize}-sample batch; goal <= ${kGoalMs} ms`);
