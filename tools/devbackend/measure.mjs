// Prints how fast the development backend answers the companion's two frequent calls, through
// the companion's own client. Not a test: figures only.
//   KORVANE_DEVBACKEND=build/release/bin/korvane-devbackend node tools/devbackend/measure.mjs
import { pairedComputer, startDevBackend } from '../../ui/test/contract/devbackend.js';

const kCalls = 300;
const kSegments = 20;

const t0 = performance.now();
const server = await startDevBackend();
const startMs = performance.now() - t0;
try {
  const { backend, deviceId } = await pairedComputer(server);
  const { session } = await server.admin('start', {});

  let t = performance.now();
  for (let i = 0; i < kCalls; i++) await backend.desktopPoll(deviceId);
  const pollMs = (performance.now() - t) / kCalls;

  const base = Date.parse(session.started_at);
  const segments = Array.from({ length: kSegments }, (_, i) => ({
    start_at: new Date(base + i * 1000).toISOString(),
    end_at: new Date(base + (i + 1) * 1000).toISOString(),
    state: i % 2 ? 'work' : 'idle',
  }));
  t = performance.now();
  for (let i = 0; i < kCalls; i++) await backend.pushDesktopSegments(deviceId, session.id, segments);
  const pushMs = (performance.now() - t) / kCalls;

  const { counts } = await server.admin('counters');
  const push = counts.push_desktop_segments;
  console.log(`start to listening: ${startMs.toFixed(0)} ms`);
  console.log(`desktop_poll: ${pollMs.toFixed(2)} ms per call (${kCalls} calls, one after another)`);
  console.log(`push_desktop_segments of ${kSegments}: ${pushMs.toFixed(2)} ms per call, ` +
    `${(push.body_bytes / push.requests).toFixed(0)} body bytes`);
} finally {
  await server.stop();
}
