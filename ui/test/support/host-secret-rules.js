// What the host's credential store commands refuse, read from the host's own header, so that
// the UI's stand-ins for the store cannot take what the real host turns away: a name not in its
// list, a value too long or holding NUL, a `keep` for clear_web_storage that holds a secret.
// The texts are the host's error answers.

import { readFileSync } from 'node:fs';

const headerPath = new URL('../../../src/core/secret_store.h', import.meta.url);

/**
 * The host's list of secret names and its bound on a value, from the header's text.
 * @param {string} header
 * @returns {{names: string[], maxBytes: number}}
 */
export function parseSecretRules(header) {
  const list = /kSecretNames\{([^}]*)\}/.exec(header);
  const bound = /kMaxSecretBytes\s*=\s*([0-9\s*]+);/.exec(header);
  if (!list || !bound)
    throw new Error(`${headerPath.pathname}: no kSecretNames or kMaxSecretBytes`);
  const names = [...list[1].matchAll(/"([^"]*)"/g)].map((match) => match[1]);
  const maxBytes = bound[1]
    .split('*')
    .map((factor) => Number(factor.trim()))
    .reduce((product, factor) => product * factor, 1);
  if (names.length === 0 || !Number.isInteger(maxBytes) || maxBytes <= 0)
    throw new Error(`${headerPath.pathname}: cannot read the secret names and bound`);
  return { names, maxBytes };
}

/** The rules of the host this tree builds. */
export const hostSecretRules = parseSecretRules(readFileSync(headerPath, 'utf8'));

/**
 * The host's error text for a secret command it refuses, or null when it takes the call. Runs
 * in the browser harness's page too, so it reads nothing but its arguments.
 * @param {{names: string[], maxBytes: number}} rules
 * @param {'read_secret'|'write_secret'|'delete_secret'} command
 * @param {unknown} name
 * @param {unknown} [value] write_secret's
 * @returns {string|null}
 */
export function secretCommandRefusal(rules, command, name, value) {
  const invalid = (key, reason) => `invalid args \`${key}\` for command \`${command}\`: ${reason}`;
  if (typeof name !== 'string') return invalid('name', 'expected a string');
  if (!rules.names.includes(name))
    return invalid('name', `no secret of this app is called ${JSON.stringify(name)}`);
  if (command !== 'write_secret') return null;
  if (typeof value !== 'string') return invalid('value', 'expected a string');
  if (new TextEncoder().encode(value).length > rules.maxBytes)
    return invalid('value', `longer than ${rules.maxBytes} bytes`);
  if (value.includes('\0')) return invalid('value', 'contains a NUL character');
  return null;
}

/**
 * The host's error text for a clear_web_storage `keep` it refuses, or null. Runs in the page
 * too.
 * @param {{names: string[]}} rules
 * @param {unknown} keep
 * @returns {string|null}
 */
export function keepRefusal(rules, keep) {
  const invalid = (reason) => `invalid args \`keep\` for command \`clear_web_storage\`: ${reason}`;
  if (typeof keep !== 'object' || keep === null || Array.isArray(keep))
    return invalid('expected an object');
  for (const [key, value] of Object.entries(keep)) {
    if (typeof value !== 'string')
      return invalid(`the item ${JSON.stringify(key)} is not a string`);
    if (rules.names.includes(key))
      return invalid(`the secret ${JSON.stringify(key)} is not written back`);
  }
  return null;
}
