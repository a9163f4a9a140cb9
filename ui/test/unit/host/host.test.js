import assert from 'node:assert/strict';
import { test } from 'node:test';
import { answerAfterPromptMs, answerAtOnceMs, commandLimitMs } from '../../../src/host/host.js';

test('a credential store call waits out an unlock prompt; every other call keeps the short bound', () => {
  const cases = [
    ['read_secret', answerAfterPromptMs],
    ['write_secret', answerAfterPromptMs],
    ['delete_secret', answerAfterPromptMs],
    ['unlock_secret_store', answerAfterPromptMs],
    ['drain_samples', answerAtOnceMs],
    ['quit_ready', answerAtOnceMs],
    ['clear_web_storage', answerAtOnceMs],
    ['no_such_command', answerAtOnceMs],
    ['toString', answerAtOnceMs],
  ];
  for (const [command, bound] of cases) assert.equal(commandLimitMs(command), bound, command);
  // The host gives up on a store call after 60 s; the page must not give up first.
  assert.ok(answerAfterPromptMs > 60000);
});
