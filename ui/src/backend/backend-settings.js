// The backend's two build settings. A release bundle replaces the identifiers SUPABASE_URL and
// SUPABASE_PUBLISHABLE_KEY with the hosted project's values (esbuild `define`); where nothing
// replaces them (a development bundle left at its defaults, node tests) the local development
// backend is used.

/* global SUPABASE_URL, SUPABASE_PUBLISHABLE_KEY */

// The native build and the backend itself share the development backend's address and key;
// data/dev-backend.json is their one home. Read through a function, so a bundle with its own
// settings leaves the file out.
import devBackend from '../../../data/dev-backend.json' with { type: 'json' };

/**
 * @typedef {object} BackendSettings
 * @property {string} url  the backend's base URL
 * @property {string} key  its publishable API key
 */

/**
 * The local development backend's settings.
 * @returns {BackendSettings}
 */
export function developmentSettings() {
  return { url: devBackend.url, key: devBackend.publishableKey };
}

/**
 * The settings this bundle was built with.
 * @returns {BackendSettings}
 */
export function buildSettings() {
  return {
    url: typeof SUPABASE_URL === 'undefined' ? developmentSettings().url : SUPABASE_URL,
    key:
      typeof SUPABASE_PUBLISHABLE_KEY === 'undefined'
        ? developmentSettings().key
        : SUPABASE_PUBLISHABLE_KEY,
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
