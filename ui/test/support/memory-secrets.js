// A stand-in for the host's credential store commands.

import { hostSecretRules, secretCommandRefusal } from './host-secret-rules.js';

/**
 * Keeps secrets in `entries`. `failure`, when set, is the text every call rejects with (its
 * first word is the kind, as the host writes it: "unavailable: ...", "locked: ..."); `hold`,
 * when set, is awaited by every call before it answers, as an open unlock prompt would be.
 * A name, value or size the host refuses is refused here with the host's text, before any of
 * that.
 */
export class MemorySecrets {
  /** @type {Map<string, string>} */
  entries = new Map();

  /** @type {string|null} */
  failure = null;

  /** @type {(() => Promise<void>)|null} */
  hold = null;

  /** @type {string[]} */
  calls = [];

  async read(name) {
    await this.#call('read', name, secretCommandRefusal(hostSecretRules, 'read_secret', name));
    return this.entries.has(name) ? this.entries.get(name) : null;
  }

  async write(name, value) {
    await this.#call(
      'write',
      name,
      secretCommandRefusal(hostSecretRules, 'write_secret', name, value),
    );
    this.entries.set(name, value);
  }

  async remove(name) {
    await this.#call('remove', name, secretCommandRefusal(hostSecretRules, 'delete_secret', name));
    this.entries.delete(name);
  }

  /** @param {string} what @param {string} name @param {string|null} refusal */
  async #call(what, name, refusal) {
    this.calls.push(`${what} ${name}`);
    if (refusal !== null) throw new Error(refusal);
    if (this.hold) await this.hold();
    if (this.failure !== null) throw new Error(this.failure);
  }
}
