// What a companion in a running session lives through without the user's help: its web process
// killed (a crash, the out-of-memory killer), and every one of its processes stopped for a
// minute and continued, as a laptop that was suspended. The real program under Xvfb against
// the development backend; the scenarios share one companion and one session, in order.
import { describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { scenarioChain } from './lib/scenarios.js';
import { openSuite, settingsFromEnv } from './lib/suite.js';
import { startHiddenSession } from './lib/hidden-session.js';
import { nudgeInput } from '../support/desktop.js';
import { waitFor } from '../support/wait.js';
import { stateTimeBetween, timelineProblems } from './lib/segments.js';

/** @type {Awaited<ReturnType<typeof openSuite>>} */
let suite;
let nudger;
let companion;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Each process's parent and name, from /proc. */
function processTable() {
  const table = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      table.push({
        pid: Number(entry),
        name: stat.slice(stat.indexOf('(') + 1, close),
        ppid: Number(stat.slice(close + 2).split(' ')[1]),
      });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/** The process and everything it started, WebKit's web and network processes among them. */
function processTree(pid) {
  const table = processTable();
  const tree = [pid];
  for (let i = 0; i < tree.length; i += 1) {
    for (const p of table) if (p.ppid === tree[i]) tree.push(p.pid);
  }
  return tree;
}

const webProcessOf = (pid) =>
  processTable().find((p) => p.ppid === pid && p.name.startsWith('WebKitWebProces'))?.pid;

// The script engine's options the web process was started with (from its environment), sorted.
const tunedEngine = ['JSC_numberOfGCMarkers=1', 'JSC_useDFGJIT=false'];
const engineOptions = (pid) =>
  readFileSync(`/proc/${pid}/environ`, 'utf8')
    .split('\0')
    .filter((entry) => entry.startsWith('JSC_'))
    .sort();

const pushesSince = (at) =>
  suite.proxy.of('rpc:push_desktop_segments', at).filter((e) => e.status < 300);
const linkedPollsSince = (at) =>
  suite.proxy.of('rpc:desktop_poll', at).filter((e) => e.status === 200);

/** Segments of the session up to `until`, once the backend holds them. */
const segmentsUpTo = (until) =>
  waitFor(
    'segments up to now',
    async () => {
      const segments = await suite.phone.segments();
      return segments.at(-1)?.end >= until ? segments : null;
    },
    { timeoutMs: 20000, intervalMs: 500 },
  );

before(async () => {
  suite = await openSuite({ settings: settingsFromEnv() });
  nudger = setInterval(() => nudgeInput(suite.desktop).catch(() => {}), 20000);
  await nudgeInput(suite.desktop);
});

after(async () => {
  clearInterval(nudger);
  await suite?.close();
});

describe('the companion outlives its own parts failing', { concurrency: false }, () => {
  const scenario = scenarioChain();

  scenario('a killed web process: polls and pushes again within seconds', async () => {
    companion = await startHiddenSession(suite);
    // The session is under way once the backend has taken a push of it: the kill then falls
    // into a session with time before it to compare the rest with.
    await waitFor('an accepted push of the session', () => pushesSince(0)[0], {
      timeoutMs: 20000,
    });
    const web = webProcessOf(companion.pid);
    assert.ok(web, 'the companion has a web process');
    assert.deepEqual(engineOptions(web), tunedEngine, 'the engine set up for a small page');
    const killedAt = Date.now();
    process.kill(web, 'SIGKILL');

    const push = await waitFor('a push after the kill', () => pushesSince(killedAt)[0], {
      timeoutMs: 20000,
    });
    const poll = await waitFor('a poll after the kill', () => linkedPollsSince(killedAt)[0], {
      timeoutMs: 20000,
    });
    console.log(
      `web process killed: poll after ${poll.at - killedAt} ms, push after ${push.at - killedAt} ms`,
    );
    assert.ok(push.at - killedAt < 15000, `first push ${push.at - killedAt} ms after the kill`);
    assert.match(companion.log(), /the web view's process crashed; loading the document again/);
    const reloaded = webProcessOf(companion.pid);
    assert.ok(reloaded && reloaded !== web, 'a new web process');
    assert.deepEqual(engineOptions(reloaded), tunedEngine, 'its engine likewise');
    assert.ok(companion.running(), 'the companion runs on');

    // Twenty seconds more, then the whole session so far: continuous apart from the seconds
    // around the kill.
    await sleep(20000);
    const until = Date.now() - 6000;
    const segments = await segmentsUpTo(until);
    const session = await suite.phone.session();
    const problems = timelineProblems(segments, { maxGapMs: 1000 }).filter(
      (p) => !p.startsWith('gap of '),
    );
    assert.deepEqual(problems, [], 'no segment overlaps another');
    const gaps = segments
      .slice(1)
      .map((s, i) => ({ from: segments[i].end, to: s.start }))
      .filter((g) => g.to - g.from > 1000);
    for (const gap of gaps) {
      assert.ok(
        gap.from >= killedAt - 7000 && gap.to <= killedAt + 15000,
        `a gap ${new Date(gap.from).toISOString()}..${new Date(gap.to).toISOString()} away ` +
          `from the kill at ${new Date(killedAt).toISOString()}`,
      );
    }
    const counted = Object.values(stateTimeBetween(segments, session.startedAt, until)).reduce(
      (a, b) => a + b,
      0,
    );
    const span = until - Math.max(session.startedAt, segments[0].start);
    console.log(
      `session so far: ${counted} ms of ${span} ms counted, gaps ${JSON.stringify(gaps)}`,
    );
    assert.ok(span - counted < 15000, `${span - counted} ms of the session lost`);
  });

  scenario(
    'every process stopped for a minute: pushes resume at once, the stopped time is not claimed, still linked',
    async () => {
      const tree = processTree(companion.pid);
      assert.ok(tree.length >= 3, `the companion and WebKit's processes: ${tree}`);
      await waitFor('a push to start from', () => pushesSince(Date.now() - 6000)[0]);
      const stoppedAt = Date.now();
      for (const pid of tree) process.kill(pid, 'SIGSTOP');
      try {
        await sleep(60000);
      } finally {
        for (const pid of tree) process.kill(pid, 'SIGCONT');
      }
      const continuedAt = Date.now();

      const push = await waitFor('a push after continuing', () => pushesSince(continuedAt)[0], {
        timeoutMs: 20000,
      });
      const poll = await waitFor(
        'a poll after continuing',
        () => linkedPollsSince(continuedAt)[0],
        {
          timeoutMs: 20000,
        },
      );
      console.log(
        `continued: poll after ${poll.at - continuedAt} ms, push after ${push.at - continuedAt} ms`,
      );
      assert.ok(push.at - continuedAt < 8000, `first push ${push.at - continuedAt} ms after`);
      assert.equal(
        suite.proxy.of('pair_device:start', continuedAt).length,
        0,
        'no new code is asked for: the computer stays linked',
      );

      await sleep(10000);
      const segments = await segmentsUpTo(continuedAt + 4000);
      // Nothing claims the stopped minute (a second or two at either edge may belong to the
      // samples around it).
      const claimed = stateTimeBetween(segments, stoppedAt + 3000, continuedAt - 3000);
      assert.deepEqual(claimed, {}, `the stopped time is claimed: ${JSON.stringify(claimed)}`);
      const after = stateTimeBetween(segments, continuedAt + 2000, continuedAt + 4000);
      assert.ok((after.work ?? 0) > 1000, `work after continuing: ${JSON.stringify(after)}`);
      assert.ok(companion.running(), 'the companion runs on');
    },
  );
});
