// A backend that answers the client library's HTTP requests in process: tests inject its
// `fetch`, set an answer per route, and read back every request exactly as it was sent.

import { createBackend } from '../../src/backend/backend-client.js';
import { developmentSettings } from '../../src/backend/backend-settings.js';

/**
 * @typedef {object} RecordedRequest
 * @property {string} method
 * @property {string} path      without the query
 * @property {URLSearchParams} query
 * @property {Record<string, string>} headers  lower-case names
 * @property {any} body         parsed JSON, the raw text when it is not JSON, null when empty
 */

/**
 * @typedef {object} Answer
 * @property {number} [status]  200 when left out
 * @property {any} [body]       sent as JSON; undefined sends no body
 * @property {Record<string, string>} [headers]
 */

export class FakeHttpBackend {
  /** @type {RecordedRequest[]} */
  requests = [];
  /** @type {Map<string, (request: RecordedRequest) => Answer>} */
  #routes = new Map();

  /**
   * Sets how "METHOD /path" is answered. A handler that throws makes the request fail as an
   * unreachable server does.
   * @param {string} route e.g. "POST /rest/v1/rpc/desktop_poll"
   * @param {Answer | ((request: RecordedRequest) => Answer)} answer
   */
  on(route, answer) {
    this.#routes.set(route, typeof answer === 'function' ? answer : () => answer);
    return this;
  }

  /** Makes every request to the route fail as if the network were down. */
  unreachable(route) {
    return this.on(route, () => {
      throw new TypeError('Failed to fetch');
    });
  }

  /** @param {string} route */
  requestsTo(route) {
    return this.requests.filter((r) => `${r.method} ${r.path}` === route);
  }

  /** @type {typeof fetch} */
  fetch = async (input, init) => {
    const request = new Request(input, init);
    const url = new URL(request.url);
    const text = await request.text();
    /** @type {RecordedRequest} */
    const recorded = {
      method: request.method,
      path: url.pathname,
      query: url.searchParams,
      headers: Object.fromEntries(request.headers),
      body: parseBody(text),
    };
    this.requests.push(recorded);
    const handler = this.#routes.get(`${recorded.method} ${recorded.path}`);
    if (!handler) return jsonResponse({ status: 404, body: { message: 'no route' } });
    return jsonResponse(handler(recorded));
  };
}

/** @param {Answer} answer */
function jsonResponse({ status = 200, body, headers = {} }) {
  const hasBody = body !== undefined && status !== 204;
  return new Response(hasBody ? JSON.stringify(body) : null, {
    status,
    headers: { ...(hasBody ? { 'Content-Type': 'application/json' } : {}), ...headers },
  });
}

/** @param {string} text */
function parseBody(text) {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** A PostgREST error answer as the hosted service sends it. */
export function postgrestError(status, code, message = 'refused') {
  return {
    status,
    body: { code, details: null, hint: null, message },
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
  };
}

/**
 * A sign-in answer with every field the client needs to keep the session.
 * @param {{accessToken?: string, userId?: string, expiresIn?: number}} [options]
 *   expiresIn: the token's life in seconds from now (by `Date.now`, which a test may move)
 */
export function sessionAnswer({
  accessToken = 'access-1',
  userId = 'user-1',
  expiresIn = 3600,
} = {}) {
  return {
    body: {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: expiresIn,
      expires_at: Math.floor(Date.now() / 1000) + expiresIn,
      refresh_token: `refresh-for-${accessToken}`,
      user: {
        id: userId,
        aud: 'authenticated',
        role: 'authenticated',
        email: 'ada@example.com',
        app_metadata: {},
        user_metadata: {},
        created_at: '2026-01-01T00:00:00Z',
      },
    },
  };
}

/**
 * A backend connection that talks to the fake server.
 * @param {FakeHttpBackend} server
 * @param {object} [options] more `createBackend` options (storage, url, key)
 */
export function connectTo(server, options = {}) {
  return createBackend({
    url: developmentSettings().url,
    key: testKey,
    fetch: server.fetch,
    ...options,
  });
}

export const testKey = developmentSettings().key;
