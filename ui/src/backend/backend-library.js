// The client library as the companion uses it: authentication, the database's REST interface
// (remote procedures and the profile read) and the edge functions, put together the way the
// full library would, without its realtime and file storage parts, which the companion never
// calls and the web view would parse at every start.

import { AuthClient } from '@supabase/auth-js';
import { PostgrestClient } from '@supabase/postgrest-js';
import { FunctionsClient } from '@supabase/functions-js';

/**
 * @typedef {object} LibraryClient
 * @property {InstanceType<typeof AuthClient>} auth
 * @property {InstanceType<typeof FunctionsClient>} functions
 * @property {(table: string) => any} from
 * @property {(name: string, args?: object) => any} rpc
 */

/**
 * @param {string} url the backend's base URL
 * @param {string} key its publishable key
 * @param {{auth: object, fetch?: typeof fetch}} options `auth` goes to the authentication
 *   client unchanged
 * @returns {LibraryClient}
 */
export function createLibraryClient(url, key, { auth, fetch }) {
  const base = url.replace(/\/+$/, '');
  /** @type {typeof fetch} */
  const send = fetch ?? ((input, init) => globalThis.fetch(input, init));
  const keyHeaders = { apikey: key, Authorization: `Bearer ${key}` };
  const authClient = new AuthClient({
    ...auth,
    url: `${base}/auth/v1`,
    headers: keyHeaders,
    fetch: send,
  });
  /**
   * Every other request carries the key, and the user's access token unless the caller set
   * one itself; signed out, only the key (a publishable key is no token).
   * @type {typeof fetch}
   */
  const sendSignedIn = async (input, init = {}) => {
    const headers = new Headers(init.headers);
    if (!headers.has('apikey')) headers.set('apikey', key);
    if (!headers.has('Authorization')) {
      // A sign-in that cannot be read now (a locked keyring) sends the call as signed out:
      // pairing needs no sign-in, and a call that does is refused as it would be anyway.
      const token = await authClient.getSession().then(
        ({ data }) => data.session?.access_token,
        () => undefined,
      );
      if (token) headers.set('Authorization', `Bearer ${token}`);
    }
    return send(input, { ...init, headers });
  };
  const rest = new PostgrestClient(`${base}/rest/v1`, { schema: 'public', fetch: sendSignedIn });
  const functions = new FunctionsClient(`${base}/functions/v1`, { customFetch: sendSignedIn });
  return {
    auth: authClient,
    functions,
    from: (table) => rest.from(table),
    rpc: (name, args) => rest.rpc(name, args),
  };
}
