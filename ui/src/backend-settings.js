// The backend's two build settings. A release bundle replaces the identifiers SUPABASE_URL and
// SUPABASE_PUBLISHABLE_KEY with the hosted project's values (esbuild `define`); where nothing
// replaces them (a development bundle left at its defaults, node tests) the local development
// backend is used.

/* global SUPABASE_URL, SUPABASE_PUBLISHABLE_KEY */

export const kDevelopmentUrl = 'http://127.0.0.1:54321';
export const kDevelopmentKey = 'sb_publishable_korvanedevelopmentkey0000000000';

/**
 * @typedef {object} BackendSettings
 * @property {string} url  the backend's base URL
 * @property {string} key  its publishable API key
 */

/**
 * The settings this bundle was built with.
 * @returns {BackendSettings}
 */
export function buildSettings() {
  return {
    url: typeof SUPABASE_URL === 'undefined' ? kDevelopmentUrl : SUPABASE_URL,
    key: typeof SUPABASE_PUBLISHABLE_KEY === 'undefined' ? kDevelopmentKey : SUPABASE_PUBLISHABLE_KEY,
  };
}

/**
 * Checks that the backend can be reached with these settings at all: an http or https URL
 * that parses and a key that is not empty. Throws an Error naming the bad setting.
 * @param {{url: unknown, key: unknown}} settings
 * @returns {BackendSettings}
 */
export function checkSettings({ url, key }) {
  if (typeof url !== 'string' || !isHttpUrl(url)) {
    throw new Error(`SUPABASE_URL is not a usable http or https URL: ${JSON.stringify(url)}`);
  }
  if (typeof key !== 'string' || key.trim() === '') {
    throw new Error('SUPABASE_PUBLISHABLE_KEY is empty');
  }
  return { url, key };
}

/** @param {string} text */
function isHttpUrl(text) {
  try {
    const { protocol } = new URL(text);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}
