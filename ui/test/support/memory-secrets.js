// A stand-in for the host's credential store commands.

/**
 * Keeps secrets in `entries`. `failure`, when set, is the text every call rejects with (its
 * first word is the kind, as the host writes it: "unavailable: ...", "locked: ..."); `hold`,
 * when set, is awaited by every call before it answers, as an open unlock prompt would be.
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
    await this.#call('read', name);
    return this.entries.has(name) ? this.entries.get(name) : null;
  }

  async write(name, value) {
    await this.#call('write', name);
    this.entries.set(name, value);
  }

  async remove(name) {
    await this.#call('remove', name);
    this.entries.delete(name);
  }

  /** @param {string} what @param {string} name */
  async #call(what, name) {
    this.calls.push(`${what} ${name}`);
    if (this.hold) await this.hold();
    if (this.failure !== null) throw new Error(this.failure);
  }
}
