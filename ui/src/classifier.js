// Turns one sample of the foreground application into an activity state for a session's profile.
// Pure: constant tables in, a state out; no input, output or state between calls.

import * as tables from './classifier-tables.js';

/** @typedef {import('./types.js').ActivityState} ActivityState */
/** @typedef {import('./types.js').Profile} Profile */
/** @typedef {import('./types.js').TrackerSettingsRecord} TrackerSettingsRecord */
/** @typedef {Exclude<ActivityState, 'idle'>} ClassifiedState */

/**
 * The UI layer's constant tracking settings, the default of every operation taking settings.
 * @type {Readonly<TrackerSettingsRecord>}
 */
export const TrackerSettings = Object.freeze({ idleAfterSec: 180, maxGapMs: 5000 });

/**
 * @typedef {object} ClassifierInput
 * @property {string} appId
 * @property {string|null} [domain]
 * @property {string|null} [section]
 * @property {string|null} [title]
 */

// ---------------------------------------------------------------------------------------------
// Matchers. The lists the classifier builds itself are compiled once into sets; a list a caller
// passes in is compiled on each call unless it is frozen, because it could change in between.

/** @typedef {{exact: Set<string>, prefixes: string[]}} AppMatcher */

/** @type {WeakMap<readonly string[], AppMatcher>} */
const appMatchers = new WeakMap();
/** @type {WeakMap<readonly string[], Set<string>>} */
const siteMatchers = new WeakMap();

/** @param {readonly string[]} list @returns {AppMatcher} */
function compileApps(list) {
  const exact = new Set();
  const prefixes = [];
  for (const entry of list) {
    // A "*" anywhere but at the end is an ordinary character, and so is an exact entry.
    if (entry.endsWith('*')) prefixes.push(entry.slice(0, -1));
    else exact.add(entry);
  }
  return { exact, prefixes };
}

/**
 * @template M
 * @param {WeakMap<readonly string[], M>} cache
 * @param {readonly string[]} list
 * @param {(list: readonly string[]) => M} compile
 * @returns {M}
 */
function compiled(cache, list, compile) {
  const known = cache.get(list);
  if (known) return known;
  const made = compile(list);
  if (Object.isFrozen(list)) cache.set(list, made);
  return made;
}

/**
 * True if an entry of `list` equals `appId`, or an entry ending in "*" is a prefix of it.
 * @param {string} appId an already normalised application identifier
 * @param {readonly string[]} list
 * @returns {boolean}
 */
export function matchesApp(appId, list) {
  const { exact, prefixes } = compiled(appMatchers, list, compileApps);
  if (exact.has(appId)) return true;
  return prefixes.some((prefix) => appId.startsWith(prefix));
}

/**
 * True if an entry of `list` equals `host` or `host` ends with "." and the entry, so that every
 * subdomain matches while a host that merely ends in the same letters does not.
 * @param {string} host an already normalised host name
 * @param {readonly string[]} list
 * @returns {boolean}
 */
export function matchesSite(host, list) {
  const entries = compiled(siteMatchers, list, (sites) => new Set(sites));
  if (entries.has(host)) return true;
  // Every way the host can end in "." + entry is the text after one of its dots.
  for (let dot = host.indexOf('.'); dot !== -1; dot = host.indexOf('.', dot + 1)) {
    if (entries.has(host.slice(dot + 1))) return true;
  }
  return false;
}

/** @type {ReadonlyArray<{site: readonly string[], sections: ReadonlySet<string>}>} */
const sectionRows = Object.freeze(
  tables.distractingSections.map((row) =>
    Object.freeze({ site: Object.freeze([row.site]), sections: new Set(row.sections) }),
  ),
);

/**
 * True if `host` belongs to a site of the distracting-sections table that lists `section`.
 * @param {string} host an already normalised host name
 * @param {string} section an already normalised section ("" is the site's start page)
 * @returns {boolean}
 */
export function isDistractingSection(host, section) {
  return sectionRows.some((row) => row.sections.has(section) && matchesSite(host, row.site));
}

/**
 * True if some word of `words` occurs in `title`, also inside a longer word.
 * @param {string} title an already lower-cased title
 * @param {readonly string[]} words
 * @returns {boolean}
 */
export function containsAny(title, words) {
  return words.some((word) => title.includes(word));
}

// ---------------------------------------------------------------------------------------------
// Work lists per profile, built once.

/**
 * @param {readonly string[][]} lists
 * @returns {readonly string[]} the entries of all lists, each once, in first-seen order
 */
function union(...lists) {
  return Object.freeze([...new Set(lists.flat())]);
}

/**
 * @param {Readonly<Record<string, readonly string[]>>} perProfile
 * @param {string} profile
 * @returns {readonly string[]}
 */
function listOf(perProfile, profile) {
  return Object.hasOwn(perProfile, profile) ? perProfile[profile] : [];
}

/**
 * Work lists for every profile. A profile outside the six gets only what is work under every
 * profile, so a session with a profile this build does not know still gives a state for each
 * sample without crediting it with another profile's lists.
 * @param {readonly string[]} common
 * @param {Readonly<Record<string, readonly string[]>>[]} perProfileTables
 * @returns {{byProfile: ReadonlyMap<string, readonly string[]>, fallback: readonly string[]}}
 */
function workListsFor(common, ...perProfileTables) {
  /** @param {string} profile */
  const own = (profile) => perProfileTables.map((perProfile) => listOf(perProfile, profile));
  const byProfile = new Map();
  for (const profile of tables.profiles) {
    const members = profile === 'general' ? tables.generalProfiles : [profile];
    byProfile.set(profile, union(common, ...members.flatMap(own)));
  }
  return { byProfile, fallback: union(common) };
}

const workAppLists = workListsFor(
  union(tables.workApps, tables.linuxWorkApps),
  tables.profileWorkApps,
  tables.linuxProfileWorkApps,
);
const workSiteLists = workListsFor(tables.workSites, tables.profileWorkSites);
const workTitleWordLists = workListsFor(tables.workTitleWords, tables.profileTitleWords);

const browserApps = new Set([...tables.browserApps, ...tables.linuxBrowserApps]);
const neutralApps = union(tables.neutralApps, tables.linuxNeutralApps);
const distractingApps = union(tables.distractingApps, tables.linuxDistractingApps);

/**
 * @param {{byProfile: ReadonlyMap<string, readonly string[]>, fallback: readonly string[]}} lists
 * @param {string} profile
 * @returns {readonly string[]}
 */
function pick(lists, profile) {
  // A Map, not an object: "constructor" or "__proto__" must not find an inherited member.
  return lists.byProfile.get(profile) ?? lists.fallback;
}

/**
 * The applications that count as work under `profile` (frozen, each entry once).
 * @param {Profile|string} profile
 * @returns {readonly string[]}
 */
export function workAppsFor(profile) {
  return pick(workAppLists, profile);
}

/**
 * The sites that count as work under `profile` (frozen, each entry once).
 * @param {Profile|string} profile
 * @returns {readonly string[]}
 */
export function workSitesFor(profile) {
  return pick(workSiteLists, profile);
}

/**
 * The title words that count as work under `profile` (frozen, each entry once).
 * @param {Profile|string} profile
 * @returns {readonly string[]}
 */
export function workTitleWordsFor(profile) {
  return pick(workTitleWordLists, profile);
}

// ---------------------------------------------------------------------------------------------
// Classification

/**
 * A field of the sample as text, or null when it is absent or not text at all; the host
 * writes absent fields as null, and anything else must not stop a drained batch.
 * @param {unknown} value
 * @returns {string|null}
 */
function textOrNull(value) {
  return typeof value === 'string' ? value : null;
}

/** @param {string|null} domain @returns {string} the host, "" when there is none */
function normaliseHost(domain) {
  if (domain === null) return '';
  const host = domain.trim().toLowerCase();
  return host.startsWith('www.') ? host.slice(4) : host;
}

/**
 * @param {string} host
 * @param {string|null} section
 * @param {string} profile
 * @returns {ClassifiedState}
 */
function classifySite(host, section, profile) {
  if (section !== null && isDistractingSection(host, section.trim().toLowerCase())) {
    return 'distract';
  }
  if (matchesSite(host, workSitesFor(profile))) return 'work';
  if (matchesSite(host, tables.distractingSites)) return 'distract';
  return 'unknown';
}

/**
 * @param {string|null} title
 * @param {string} profile
 * @returns {ClassifiedState}
 */
function classifyTitle(title, profile) {
  if (!title) return 'unknown';
  const lower = title.toLowerCase();
  if (containsAny(lower, workTitleWordsFor(profile))) return 'work';
  if (containsAny(lower, tables.distractingTitleWords)) return 'distract';
  return 'unknown';
}

/**
 * @param {string} appId
 * @param {string} profile
 * @returns {ClassifiedState}
 */
function classifyApp(appId, profile) {
  if (matchesApp(appId, workAppsFor(profile))) return 'work';
  if (matchesApp(appId, neutralApps)) return 'neutral';
  if (matchesApp(appId, distractingApps)) return 'distract';
  return 'unknown';
}

/**
 * The state of one sample under a session's profile; never `idle` (see `applyIdle`).
 * A browser is judged by its host and section when it has a host, else by its title.
 * A profile outside the six counts only what is work under every profile.
 * @param {ClassifierInput} sample
 * @param {Profile|string} profile
 * @returns {ClassifiedState}
 */
export function classify(sample, profile) {
  const appId = (textOrNull(sample?.appId) ?? '').trim().toLowerCase();
  if (!browserApps.has(appId)) return classifyApp(appId, profile);
  const host = normaliseHost(textOrNull(sample.domain));
  if (host) return classifySite(host, textOrNull(sample.section), profile);
  return classifyTitle(textOrNull(sample.title), profile);
}

/**
 * `idle` once the user has given no input for `idleAfterSec` seconds or more, else `state`.
 * @param {ActivityState} state
 * @param {number} idleSec
 * @param {TrackerSettingsRecord} [settings]
 * @returns {ActivityState}
 */
export function applyIdle(state, idleSec, settings = TrackerSettings) {
  return typeof idleSec === 'number' && idleSec >= settings.idleAfterSec ? 'idle' : state;
}
