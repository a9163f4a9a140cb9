import assert from 'node:assert/strict';
import { test } from 'node:test';
import { backendError, makeHarness } from '../../support/controller-harness.js';
import { fakeDesktops } from '../../support/fake-desktops.js';

const factsAsked = (h) => h.host.commands().filter((c) => c === 'desktop_facts').length;

test('the view of this computer asks the host when it opens and every few seconds while open', async () => {
  const h = makeHarness({ linked: true });
  await h.boot();
  assert.equal(factsAsked(h), 1, 'once at start, for the status notice');
  h.screens.last.model.onShowComputer();
  assert.equal(h.screens.last.screen, 'computer');
  await h.tick();
  const opened = factsAsked(h);
  assert.equal(opened, 2, 'asked as it opens');
  await h.tick(1000);
  await h.tick(1000);
  assert.equal(factsAsked(h), opened, 'not once a second');
  h.host.desktopFacts = fakeDesktops.connectedExtension;
  await h.tick(3000);
  assert.equal(factsAsked(h), opened + 1);
  assert.match(h.screens.last.view.rows[2].states[0], /^Firefox: extension connected/);

  h.screens.last.view.onBack();
  assert.equal(h.screens.last.screen, 'status');
  await h.tick(5000);
  await h.tick(5000);
  assert.equal(factsAsked(h), opened + 1, 'a closed view asks nothing');
});

test('the view opens from the link screen too, before the computer is linked', async () => {
  const h = makeHarness();
  await h.boot();
  assert.equal(h.screens.last.screen, 'link');
  h.screens.last.onShowComputer();
  assert.equal(h.screens.last.screen, 'computer');
  await h.tick();
  assert.match(
    h.screens.last.view.rows.at(-1).states[0],
    /^Reached /,
    'the code request reached it',
  );
  h.screens.last.view.onBack();
  assert.equal(h.screens.last.screen, 'link');
});

test('the status screen says when the companion cannot do its job, and only then', async () => {
  const blind = makeHarness({ linked: true });
  blind.host.desktopFacts = fakeDesktops.gnomeWithoutExtension;
  await blind.boot();
  assert.equal(
    blind.screens.last.model.notice,
    'Korvane cannot see which app is in front. See This computer.',
  );

  const fine = makeHarness({ linked: true });
  await fine.boot();
  assert.equal(fine.screens.last.model.notice, null);

  const failing = makeHarness({ linked: true });
  failing.host.fail('desktop_facts');
  await failing.boot();
  assert.equal(failing.screens.last.model.notice, null, 'an unanswered host is not a fault');
  assert.equal(failing.log.labelled('desktop facts').length, 1);
});

test('the service row follows the polls: reached, then not reached since', async () => {
  const h = makeHarness({ linked: true });
  await h.boot();
  await h.tick(5000);
  const reachedAt = h.clock.now();
  h.screens.last.model.onShowComputer();
  await h.tick(0 + 1000);
  const service = () => h.screens.last.view.rows.at(-1);
  assert.match(service().states[0], /^Reached /);
  assert.equal(h.state.service.lastReachedAt, reachedAt);

  h.backend.handlers.desktopPoll = () => {
    throw backendError('503');
  };
  await h.tick(5000);
  await h.tick(5000);
  assert.equal(h.state.service.lastReachedAt, reachedAt);
  assert.equal(h.state.service.failingSince, reachedAt + 6000, 'the first failure, kept');
  assert.match(service().states[0], /^Not reached since .*, retrying$/);
});

test('a locked keyring offers the unlock in the view, and the view reads the facts again after it', async () => {
  const h = makeHarness({ linked: true });
  h.host.desktopFacts = fakeDesktops.keyringLocked;
  await h.boot();
  h.screens.last.model.onShowComputer();
  await h.tick();
  const signIn = h.screens.last.view.rows.find((row) => row.id === 'signIn');
  assert.equal(signIn.states[0], 'Keyring locked');
  assert.equal(signIn.unlock, true);
  const asked = h.host.commands().filter((c) => c === 'desktop_facts').length;
  h.screens.last.view.onUnlockKeyring();
  // The button's action runs on its own; its calls to the host come within a few turns.
  for (let turn = 0; turn < 20 && !h.host.commands().slice(-1).includes('desktop_facts'); turn++)
    await new Promise((resolve) => setImmediate(resolve));
  assert.ok(h.host.commands().includes('unlock_secret_store'));
  assert.ok(
    h.host.commands().filter((c) => c === 'desktop_facts').length > asked,
    'the sign-in row is read again after the unlock',
  );
});
