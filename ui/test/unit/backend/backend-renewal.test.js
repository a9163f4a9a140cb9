// How the backend connection keeps a sign-in through refused tokens and lost connections,
// through the real client library against an in-process server. The library waits up to about
// 30 s before it gives up renewing over a dead connection and then remembers the failure for
// 60 s; the tests move `Date.now` past those waits instead of sleeping through them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { authStorageKey } from '../../../src/backend/backend-client.js';
import {
  FakeHttpBackend,
  connectTo,
  postgrestError,
  sessionAnswer,
} from '../../support/fake-http-backend.js';
import { MemoryStorage } from '../../support/memory-storage.js';

const poll = 'POST /rest/v1/rpc/desktop_poll';
const renewal = 'POST /auth/v1/token';
const pollAnswer = { body: { server_now: '2026-12-22T00:00:00.000Z', session: null } };

/** `Date.now` as the library sees it, moved on by the test. */
function movableClock(t) {
  const realNow = Date.now.bind(Date);
  const clock = { aheadMs: 0 };
  t.mock.method(Date, 'now', () => realNow() + clock.aheadMs);
  return clock;
}

async function signedIn(server, { expiresIn = 3600, storage = new MemoryStorage() } = {}) {
  server.on('POST /auth/v1/verify', sessionAnswer({ accessToken: 'access-1', expiresIn }));
  const backend = connectTo(server, { storage });
  await backend.verifyMagicLink('hash-1');
  return { backend, storage };
}

/** Answers the route from a list, one answer per request, the last one repeated. */
function inTurn(...answers) {
  let next = 0;
  return () => {
    const answer = answers[Math.min(next, answers.length - 1)];
    next += 1;
    if (answer === 'unreachable') throw new TypeError('Failed to fetch');
    return typeof answer === 'function' ? answer() : answer;
  };
}

const refreshRefused = {
  status: 400,
  body: {
    code: 'refresh_token_not_found',
    error_code: 'refresh_token_not_found',
    message: 'Invalid Refresh Token: Refresh Token Not Found',
  },
  headers: { 'X-Supabase-Api-Version': '2024-01-01' },
};

test('a refused access token is renewed once and the call repeated once; the repeat stands', async (t) => {
  const cases = [
    { name: 'expired (late renewal)', first: '303', repeat: 'ok', result: 'answer' },
    { name: 'not accepted (new signing key)', first: '301', repeat: 'ok', result: 'answer' },
    {
      name: 'expired, then not allowed after renewing',
      first: '303',
      repeat: '42501',
      result: { code: '42501', signedOut: true },
    },
    {
      name: 'expired, then expired again after renewing',
      first: '303',
      repeat: '303',
      result: { code: 'PGRST303', signedOut: false },
    },
    {
      name: 'expired, renewal refused',
      first: '303',
      renewal: 'refused',
      result: { code: 'PGRST303', signedOut: true },
    },
    {
      name: 'not allowed, renewal refused',
      first: '42501',
      renewal: 'refused',
      result: { code: '42501', signedOut: true },
    },
    {
      name: 'device unknown: no renewal',
      first: 'P0002',
      result: { code: 'P0002', signedOut: false },
    },
    { name: 'server error: no renewal', first: '503', result: { code: '', signedOut: false } },
  ];
  const answers = {
    ok: pollAnswer,
    303: postgrestError(401, 'PGRST303', 'JWT expired'),
    301: postgrestError(401, 'PGRST301', 'invalid signature'),
    42501: postgrestError(403, '42501', 'permission denied'),
    P0002: postgrestError(500, 'P0002', 'device not linked'),
    503: { status: 503, body: { message: 'unavailable' } },
  };
  for (const { name, first, repeat = 'ok', renewal: renewalAnswer = 'ok', result } of cases) {
    await t.test(name, async () => {
      const server = new FakeHttpBackend();
      const { backend } = await signedIn(server);
      server.on(poll, inTurn(answers[first], answers[repeat]));
      server.on(
        renewal,
        renewalAnswer === 'ok' ? sessionAnswer({ accessToken: 'access-2' }) : refreshRefused,
      );
      const outcome = await backend.desktopPoll('dev-1').then(
        (answer) => ({ answer }),
        (failure) => ({ failure }),
      );
      const polls = server.requestsTo(poll);
      assert.equal(polls[0].headers.authorization, 'Bearer access-1');
      const renewed = ['303', '301', '42501'].includes(first);
      assert.equal(server.requestsTo(renewal).length, renewed ? 1 : 0, 'renewals');
      assert.equal(polls.length, renewed && renewalAnswer === 'ok' ? 2 : 1, 'calls');
      if (polls.length === 2) assert.equal(polls[1].headers.authorization, 'Bearer access-2');
      if (result === 'answer') {
        assert.deepEqual(outcome.answer, pollAnswer.body);
      } else {
        assert.ok(outcome.failure, 'the call should fail');
        assert.equal(outcome.failure.code, result.code);
        assert.equal(outcome.failure.signedOut, result.signedOut);
      }
    });
  }
});

test('a refused token whose renewal cannot reach the backend is a lost connection', async (t) => {
  const clock = movableClock(t);
  const server = new FakeHttpBackend();
  const { backend, storage } = await signedIn(server);
  server.on(poll, postgrestError(401, 'PGRST303', 'JWT expired'));
  server.on(renewal, () => {
    clock.aheadMs += 31_000;
    throw new TypeError('Failed to fetch');
  });
  await assert.rejects(backend.desktopPoll('dev-1'), (failure) => {
    assert.equal(failure.code, '');
    assert.equal(failure.signedOut, false);
    return true;
  });
  assert.equal(server.requestsTo(poll).length, 1);
  assert.notEqual(storage.getItem(authStorageKey), null, 'the sign-in was dropped');
});

test('an outage longer than the token: calls wait for the connection, never go out signed out', async (t) => {
  const clock = movableClock(t);
  const server = new FakeHttpBackend();
  const { backend, storage } = await signedIn(server, { expiresIn: 30 });
  server.on(poll, pollAnswer);
  // The token runs out while the backend cannot be reached.
  server.on(renewal, () => {
    clock.aheadMs += 31_000;
    throw new TypeError('Failed to fetch');
  });
  clock.aheadMs += 60_000;
  for (let attempt = 0; attempt < 3; attempt += 1) {
    await assert.rejects(backend.desktopPoll('dev-1'), (failure) => {
      assert.equal(failure.code, '', `attempt ${attempt}`);
      assert.equal(failure.signedOut, false, `attempt ${attempt}`);
      return true;
    });
  }
  assert.equal(server.requestsTo(poll).length, 0, 'a call went out with the publishable key alone');
  assert.notEqual(storage.getItem(authStorageKey), null);

  // Back online, after the library's pause between renewals.
  server.on(renewal, sessionAnswer({ accessToken: 'access-2', expiresIn: 30 }));
  clock.aheadMs += 61_000;
  assert.deepEqual(await backend.desktopPoll('dev-1'), pollAnswer.body);
  assert.equal(server.requestsTo(poll)[0].headers.authorization, 'Bearer access-2');
});

test('with nothing stored to sign in with, a refusal means signed out; a call that never arrived does not', async (t) => {
  const cases = [
    {
      name: 'refused',
      setUp: (server) => server.on(poll, postgrestError(401, '42501', 'permission denied')),
      code: '42501',
      signedOut: true,
    },
    {
      name: 'unreachable',
      setUp: (server) => server.unreachable(poll),
      code: '',
      signedOut: false,
    },
  ];
  for (const { name, setUp, code, signedOut } of cases) {
    await t.test(name, async () => {
      const server = new FakeHttpBackend();
      setUp(server);
      const backend = connectTo(server, { storage: new MemoryStorage() });
      await assert.rejects(backend.desktopPoll('dev-1'), (failure) => {
        assert.equal(failure.code, code);
        assert.equal(failure.signedOut, signedOut);
        return true;
      });
      assert.equal(server.requestsTo(renewal).length, 0);
    });
  }
});
