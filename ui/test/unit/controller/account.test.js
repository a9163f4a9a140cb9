import assert from 'node:assert/strict';
import { test } from 'node:test';
import { linkedHarness, makeHarness } from '../../support/controller-harness.js';

test('the account label', async (t) => {
  const cases = [
    // [name, user, profile row, label after (starting from "@old")]
    ['username', { id: 'u', email: 'a@b.c' }, { username: 'nova' }, '@nova'],
    [
      'empty username falls back to the e-mail',
      { id: 'u', email: 'a@b.c' },
      { username: '' },
      'a@b.c',
    ],
    ['no profile row', { id: 'u', email: 'a@b.c' }, null, 'a@b.c'],
    ['nothing found keeps the label', { id: 'u', email: null }, null, '@old'],
    ['no user keeps the label', null, { username: 'nova' }, '@old'],
  ];
  for (const [name, user, row, label] of cases) {
    const h = makeHarness({ linked: true });
    h.state.accountLabel = '@old';
    h.backend.handlers.getUser = () => user;
    h.backend.handlers.readProfile = () => row;
    await h.controller.boot();
    assert.equal(h.state.accountLabel, label, name);
    assert.equal(h.screens.last.model.account, label, name);
  }

  await t.test('a new link after an unlink shows the new account', async () => {
    const h = await linkedHarness();
    assert.equal(h.state.accountLabel, '@mira');
    await h.controller.unlinkComputer();
    await new Promise((resolve) => setImmediate(resolve));
    h.backend.profile = { username: 'nova' };
    h.backend.pairStatus = 'approved';
    await h.tick();
    assert.equal(h.screens.last.model.account, '@nova');
  });
});
