// What the extension may say about a page: its host name and the first segment of its path,
// never the rest of the address, the query, the fragment or the title.

/**
 * @typedef {object} SiteReport
 * @property {'site'} type
 * @property {boolean} focused a window of this browser has the focus
 * @property {string|null} host null: nothing to report (private window, page off the web)
 * @property {string|null} section first path segment, "" for the start page; null with no host
 */

/**
 * @typedef {object} FocusedView what the browser tells of its focused window
 * @property {boolean} focused
 * @property {boolean} incognito
 * @property {string|undefined} url the active tab's address, undefined without a tab
 */

// What the bridge passes on (it refuses anything else, and a refused report names no site):
// a host of these characters in at most 253 bytes, a section of printable ASCII in at most 255.
// URL parsing already gives the host lower-cased and in its ASCII (punycode) form, and the path
// percent-encoded.
export const MAX_HOST_BYTES = 253;
export const MAX_SECTION_BYTES = 255;
const HOST_CHARACTERS = /^[a-z0-9._\-:[\]]+$/;
const SECTION_CHARACTERS = /^[\x21-\x7e]*$/;
const ESCAPE_OR_CHARACTER = /%[0-9A-Fa-f]{2}|[^]/g;

/**
 * The section cut to the bridge's limit at a character's edge: never inside a percent escape,
 * never between the escaped bytes of one UTF-8 character.
 * @param {string} section
 * @returns {string}
 */
export function cutSection(section) {
  if (section.length <= MAX_SECTION_BYTES) return section;
  let kept = 0; // the length up to the end of the last whole character
  let length = 0;
  for (const [piece] of section.matchAll(ESCAPE_OR_CHARACTER)) {
    const continuation = piece.length === 3 && (parseInt(piece.slice(1), 16) & 0xc0) === 0x80;
    if (!continuation) kept = length;
    length += piece.length;
    if (length > MAX_SECTION_BYTES) return section.slice(0, kept);
  }
  return section;
}

/**
 * The site of a page on the web, or null for anything else (browser pages, files, extension
 * pages, data: and blob: addresses, a missing or broken address, a host the bridge would
 * refuse). A section the bridge would refuse is sent as the start page's.
 * @param {string|undefined} url
 * @returns {{host: string, section: string}|null}
 */
export function siteOfUrl(url) {
  if (typeof url !== 'string') return null;
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
  const host = parsed.hostname;
  if (host === '' || host.length > MAX_HOST_BYTES || !HOST_CHARACTERS.test(host)) return null;
  const section = cutSection(parsed.pathname.split('/')[1] ?? '');
  return { host, section: SECTION_CHARACTERS.test(section) ? section : '' };
}

/**
 * The report for the browser's focused window. A private window reports no site, whatever it
 * shows.
 * @param {FocusedView} view
 * @returns {SiteReport}
 */
export function reportFor(view) {
  const site = view.incognito ? null : siteOfUrl(view.url);
  return {
    type: 'site',
    focused: view.focused,
    host: site ? site.host : null,
    section: site ? site.section : null,
  };
}

/**
 * @param {SiteReport|null} a
 * @param {SiteReport|null} b
 * @returns {boolean}
 */
export function sameReport(a, b) {
  return (
    a !== null &&
    b !== null &&
    a.focused === b.focused &&
    a.host === b.host &&
    a.section === b.section
  );
}
