// Turns one sample of the foreground application into an activity state for a session's profile.
// Pure: constant tables in, a state out; no input, output or state between calls.
//
// A full drain after a long pause is 3600 samples in one tick, so every list is compiled once
// at load time (sets for identifiers and hosts, one regular expression per word list) and
// `classify` only looks things up.

import * as tables from './classifier-tables.js';

/** @typedef {import('../types.js').ActivityState} ActivityState */
/** @typedef {import('../types.js').Profile} Profile */
/** @typedef {import('../types.js').TrackerSettingsRecord} TrackerSettingsRecord */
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
// Compiled lists

/** @typedef {{exact: ReadonlySet<string>, prefixes: readonly string[]}} AppMatcher */
/** @typedef {ReadonlySet<string>} SiteMatcher */
/** @typedef {RegExp|null} WordMatcher null for an empty list, which no pattern expresses */

/** @param {readonly string[]} list @returns {AppMatcher} */
function compileApps(list) {
  const exact = new Set();
  const prefixes = [];
  for (const entry of list) {
    // A "*" anywhere but at the end is an ordinary character.
    if (entry.endsWith('*')) prefixes.push(entry.slice(0, -1));
    else exact.add(entry);
  }
  return { exact, prefixes };
}

/** @param {readonly string[]} list @returns {SiteMatcher} */
function compileSites(list) {
  return new Set(list);
}

/**
 * One alternation of the literal words: a single pass over the title instead of one search per
 * word. No "u" flag, so it compares UTF-16 units exactly as `String.prototype.includes` does.
 * @param {readonly string[]} words
 * @returns {WordMatcher}
 */
function compileWords(words) {
  if (words.length === 0) return null;
  return new RegExp(words.map((word) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|'));
}

/** @param {AppMatcher} matcher @param {string} appId */
function hasApp({ exact, prefixes }, appId) {
  if (exact.has(appId)) return true;
  for (const prefix of prefixes) if (appId.startsWith(prefix)) return true;
  return false;
}

/**
 * Calls `found` with the host and with the text after each of its dots: exactly the entries
 * that the host equals or ends in after a "." (so subdomains match, look-alikes do not).
 * @param {string} host
 * @param {(suffix: string) => boolean} found
 */
function someSuffix(host, found) {
  if (found(host)) return true;
  for (let dot = host.indexOf('.'); dot !== -1; dot = host.indexOf('.', dot + 1)) {
    if (found(host.slice(dot + 1))) return true;
  }
  return false;
}

/** @param {SiteMatcher} entries @param {string} host */
function hasSite(entries, host) {
  return someSuffix(host, (suffix) => entries.has(suffix));
}

/** @param {WordMatcher} pattern @param {string} title */
function hasWord(pattern, title) {
  return pattern !== null && pattern.test(title);
}

/**
 * A list a caller passes in is compiled on each call unless it is frozen, because an unfrozen
 * list could change between calls.
 * @template M
 * @param {WeakMap<readonly string[], M>} cache
 * @param {readonly string[]} list
 * @param {(list: readonly string[]) => M} compile
 * @returns {M}
 */
function compiled(cache, list, compile) {
  if (cache.has(list)) return /** @type {M} */ (cache.get(list));
  const made = compile(list);
  if (Object.isFrozen(list)) cache.set(list, made);
  return made;
}

/** @type {WeakMap<readonly string[], AppMatcher>} */
const appCache = new WeakMap();
/** @type {WeakMap<readonly string[], SiteMatcher>} */
const siteCache = new WeakMap();
/** @type {WeakMap<readonly string[], WordMatcher>} */
const wordCache = new WeakMap();

// ---------------------------------------------------------------------------------------------
// Work lists per profile

/**
 * @param {readonly (readonly string[])[]} lists
 * @returns {readonly string[]} the entries of all lists, each once, in first-seen order
 */
function union(...lists) {
  return Object.freeze([...new Set(lists.flat())]);
}

/**
 * Each profile's work list: the common list plus the profile's own lists (for `general`, those
 * of the four profiles it unites). A profile outside the six gets only the common list, so a
 * session whose profile this build does not know still gives a state for every sample, without
 * being credited with some other profile's work.
 * @param {readonly string[]} common
 * @param {Readonly<Record<string, readonly string[]>>[]} perProfileTables
 * @returns {{byProfile: ReadonlyMap<string, readonly string[]>, fallback: readonly string[]}}
 */
function workLists(common, ...perProfileTables) {
  /** @param {string} profile */
  const own = (profile) => perProfileTables.map((perProfile) => perProfile[profile]);
  const byProfile = new Map();
  for (const profile of tables.profiles) {
    const members = profile === 'general' ? tables.generalProfiles : [profile];
    byProfile.set(profile, union(common, ...members.flatMap(own)));
  }
  return { byProfile, fallback: union(common) };
}

/**
 * A Linux table with the Flatpak ids of its applications added.
 * @param {readonly string[]} linuxApps
 * @returns {readonly string[]}
 */
function withFlatpakIds(linuxApps) {
  const ids = Object.entries(tables.linuxFlatpakApps)
    .filter(([, executable]) => linuxApps.includes(executable))
    .map(([id]) => id);
  return union(linuxApps, ids);
}

const workAppLists = workLists(
  union(tables.workApps, withFlatpakIds(tables.linuxWorkApps)),
  tables.profileWorkApps,
  Object.fromEntries(
    Object.entries(tables.linuxProfileWorkApps).map(([p, apps]) => [p, withFlatpakIds(apps)]),
  ),
);
const workSiteLists = workLists(tables.workSites, tables.profileWorkSites);
const workTitleWordLists = workLists(tables.workTitleWords, tables.profileTitleWords);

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

/** @typedef {{apps: AppMatcher, sites: SiteMatcher, words: WordMatcher}} WorkMatchers */

/** @param {string} profile @returns {WorkMatchers} */
function workMatchersFor(profile) {
  return {
    apps: compiled(appCache, workAppsFor(profile), compileApps),
    sites: compiled(siteCache, workSitesFor(profile), compileSites),
    words: compiled(wordCache, workTitleWordsFor(profile), compileWords),
  };
}

/** @type {ReadonlyMap<string, WorkMatchers>} */
const workMatchers = new Map(tables.profiles.map((p) => [p, workMatchersFor(p)]));
const fallbackWorkMatchers = workMatchersFor('');

const browserApps = new Set([...tables.browserApps, ...withFlatpakIds(tables.linuxBrowserApps)]);
const neutralApps = compileApps(union(tables.neutralApps, withFlatpakIds(tables.linuxNeutralApps)));
const distractingApps = compileApps(
  union(tables.distractingApps, withFlatpakIds(tables.linuxDistractingApps)),
);
const distractingSites = compileSites(tables.distractingSites);
const distractingWords = compileWords(tables.distractingTitleWords);
/** @type {ReadonlyMap<string, ReadonlySet<string>>} */
const sectionsBySite = new Map(
  tables.distractingSections.map((row) => [row.site, new Set(row.sections)]),
);

// ---------------------------------------------------------------------------------------------
// Matching rules

/**
 * True if an entry of `list` equals `appId`, or an entry ending in "*" is a prefix of it.
 * @param {string} appId an already normalised application identifier
 * @param {readonly string[]} list
 * @returns {boolean}
 */
export function matchesApp(appId, list) {
  return hasApp(compiled(appCache, list, compileApps), appId);
}

/**
 * True if an entry of `list` equals `host` or `host` ends with "." and the entry, so that every
 * subdomain matches while a host that merely ends in the same letters does not.
 * @param {string} host an already normalised host name
 * @param {readonly string[]} list
 * @returns {boolean}
 */
export function matchesSite(host, list) {
  return hasSite(compiled(siteCache, list, compileSites), host);
}

/**
 * True if `host` belongs to a site of the distracting-sections table that lists `section`.
 * @param {string} host an already normalised host name
 * @param {string} section an already normalised section ("" is the site's start page)
 * @returns {boolean}
 */
export function isDistractingSection(host, section) {
  return someSuffix(host, (suffix) => sectionsBySite.get(suffix)?.has(section) === true);
}

/**
 * True if some word of `words` occurs in `title`, also inside a longer word.
 * @param {string} title an already lower-cased title
 * @param {readonly string[]} words
 * @returns {boolean}
 */
export function containsAny(title, words) {
  if (!Object.isFrozen(words)) return words.some((word) => title.includes(word));
  return hasWord(compiled(wordCache, words, compileWords), title);
}

// ---------------------------------------------------------------------------------------------
// Classification

/**
 * A field of the sample as text, or null when it is absent or not text at all: the host writes
 * absent fields as null, and a malformed field must not stop the rest of a drained batch.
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
 * @param {WorkMatchers} work
 * @returns {ClassifiedState}
 */
function classifySite(host, section, work) {
  if (section !== null && isDistractingSection(host, section.trim().toLowerCase())) {
    return 'distract';
  }
  if (hasSite(work.sites, host)) return 'work';
  if (hasSite(distractingSites, host)) return 'distract';
  return 'unknown';
}

/**
 * @param {string|null} title
 * @param {WorkMatchers} work
 * @returns {ClassifiedState}
 */
function classifyTitle(title, work) {
  if (!title) return 'unknown';
  const lower = title.toLowerCase();
  if (hasWord(work.words, lower)) return 'work';
  if (hasWord(distractingWords, lower)) return 'distract';
  return 'unknown';
}

/**
 * @param {string} appId
 * @param {WorkMatchers} work
 * @returns {ClassifiedState}
 */
function classifyApp(appId, work) {
  if (hasApp(work.apps, appId)) return 'work';
  if (hasApp(neutralApps, appId)) return 'neutral';
  if (hasApp(distractingApps, appId)) return 'distract';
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
  const work = workMatchers.get(profile) ?? fallbackWorkMatchers;
  const appId = (textOrNull(sample?.appId) ?? '').trim().toLowerCase();
  if (!browserApps.has(appId)) return classifyApp(appId, work);
  const host = normaliseHost(textOrNull(sample.domain));
  if (host) return classifySite(host, textOrNull(sample.section), work);
  return classifyTitle(textOrNull(sample.title), work);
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
