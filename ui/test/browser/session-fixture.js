// A linked computer in a running session, for the browser tests: its stored sign-in, ten
// minutes of samples and a fake backend that reports the session and takes every push.
import { fakeAccessToken } from './harness.js';

export const userId = '5d0c1f4e-8a57-4c1e-9d5b-2f1b7a3c9e10';

/** Ten minutes of samples ending now: mostly an editor, some video, an unknown app, a pause. */
export function sessionSamples(endTs) {
  const samples = [];
  const plan = [
    [
      300,
      {
        appId: 'code',
        appName: 'code',
        domain: null,
        section: null,
        title: 'main.js - Visual Studio Code',
      },
    ],
    [
      60,
      {
        appId: 'firefox',
        appName: 'firefox',
        domain: 'youtube.com',
        section: null,
        title: 'Music - YouTube',
      },
    ],
    [
      60,
      {
        appId: 'gnome-calculator',
        appName: 'gnome-calculator',
        domain: null,
        section: null,
        title: 'Calculator',
      },
    ],
    [
      60,
      { appId: 'code', appName: 'code', domain: null, section: null, title: 'idle', idleSec: 200 },
    ],
    [
      120,
      {
        appId: 'firefox',
        appName: 'firefox',
        domain: 'github.com',
        section: null,
        title: 'Pull requests · GitHub',
      },
    ],
  ];
  const total = plan.reduce((sum, [n]) => sum + n, 0);
  let ts = endTs - total * 1000;
  for (const [count, sample] of plan) {
    for (let i = 0; i < count; i++) {
      samples.push({ ts, idleSec: 0, ...sample });
      ts += 1000;
    }
  }
  return samples;
}

export function sessionBackend(endsInMs) {
  return {
    'GET /auth/v1/user': () => [
      200,
      { id: userId, email: 'mira@example.org', aud: 'authenticated' },
    ],
    'GET /rest/v1/profiles': (_, request) => {
      const row = { username: 'mira' };
      return [200, (request.headers().accept ?? '').includes('vnd.pgrst.object') ? row : [row]];
    },
    'POST /rest/v1/rpc/desktop_poll': () => {
      const now = Date.now();
      return [
        200,
        {
          server_now: new Date(now).toISOString(),
          session: {
            id: 'session-1',
            profile: 'code',
            started_at: new Date(now - 600_000).toISOString(),
            ends_at: new Date(now + endsInMs).toISOString(),
            ended_at: null,
          },
        },
      ];
    },
    'POST /rest/v1/rpc/push_desktop_segments': () => [204, undefined],
  };
}

export function linkedStorage() {
  const expSec = Math.floor(Date.now() / 1000) + 3600;
  return {
    'korvane-device-id': 'device-1',
    'korvane-desktop-auth': JSON.stringify({
      access_token: fakeAccessToken(userId, expSec),
      refresh_token: 'refresh-1',
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: expSec,
      user: { id: userId, email: 'mira@example.org', aud: 'authenticated' },
    }),
  };
}
