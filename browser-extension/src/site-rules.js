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

/**
 * The site of a page on the web, or null for anything else (browser pages, files, extension
 * pages, data: and blob: addresses, a missing or broken address).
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
  if (parsed.hostname === '') return null;
  const section = parsed.pathname.split('/')[1] ?? '';
  return { host: parsed.hostname, section };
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
