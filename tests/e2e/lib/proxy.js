// A recording pass-through between the companion and the development backend. The companion's
// build names one backend origin; the proxy listens there and forwards every request unchanged
// to the backend's real port, noting each request's route, time, status and size. That is how
// the suite counts polls and measures the bytes of a push without relying on the backend.
import http from 'node:http';
import { once } from 'node:events';

/**
 * @typedef {object} Exchange
 * @property {number} at local time the request arrived, ms
 * @property {string} method
 * @property {string} path without the query
 * @property {string} route "rpc:desktop_poll", "pair_device:poll", "auth:verify", ... or the path
 * @property {number} status 0 when the backend could not be reached
 * @property {number} bodyBytes request body
 * @property {number} headerBytes request line and headers as sent
 * @property {Record<string, number>} headerSizes bytes of each header's value
 * @property {any} body the parsed JSON body, or null
 */

function routeOf(method, path, body) {
  if (method === 'OPTIONS') return 'preflight';
  const rpc = path.match(/^\/rest\/v1\/rpc\/([^/?]+)/);
  if (rpc) return `rpc:${rpc[1]}`;
  if (path.startsWith('/functions/v1/pair_device')) return `pair_device:${body?.action ?? '?'}`;
  const auth = path.match(/^\/auth\/v1\/([^/?]+)/);
  if (auth) return `auth:${auth[1]}`;
  if (path.startsWith('/rest/v1/profiles')) return 'profiles';
  return path;
}

function headerSize(req) {
  let size = `${req.method} ${req.url} HTTP/${req.httpVersion}\r\n`.length + 2;
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    size += Buffer.byteLength(req.rawHeaders[i]) + 2 + Buffer.byteLength(req.rawHeaders[i + 1]) + 2;
  }
  return size;
}

/**
 * Starts the proxy on `listenPort`, forwarding to `targetPort` on the loopback interface.
 * @param {{ listenPort: number, targetPort: number }} options
 */
export async function startProxy({ listenPort, targetPort }) {
  /** @type {Exchange[]} */
  const exchanges = [];
  let target = targetPort;
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      const path = req.url.split('?')[0];
      let body = null;
      try {
        body = raw.length ? JSON.parse(raw.toString()) : null;
      } catch {
        body = null;
      }
      const exchange = {
        at: Date.now(),
        method: req.method,
        path,
        route: routeOf(req.method, path, body),
        status: 0,
        bodyBytes: raw.length,
        headerBytes: headerSize(req),
        // Sizes only: the values include tokens.
        headerSizes: Object.fromEntries(
          Object.entries(req.headers).map(([k, v]) => [k, Buffer.byteLength(String(v))]),
        ),
        body,
      };
      exchanges.push(exchange);
      const upstream = http.request(
        {
          host: '127.0.0.1',
          port: target,
          method: req.method,
          path: req.url,
          // The backend serves only requests addressed to its own port.
          headers: { ...req.headers, host: `127.0.0.1:${target}` },
        },
        (answer) => {
          exchange.status = answer.statusCode ?? 0;
          res.writeHead(answer.statusCode ?? 502, answer.rawHeaders);
          answer.pipe(res);
        },
      );
      // The backend is down: drop the connection, as a closed port would look to a client.
      upstream.on('error', () => res.destroy());
      upstream.end(raw);
    });
  });
  server.keepAliveTimeout = 2000;

  const listen = async () => {
    server.listen(listenPort, '127.0.0.1');
    await once(server, 'listening');
  };
  await listen();

  return {
    exchanges,
    /** Exchanges of one route, optionally since a local time. */
    of(route, since = 0) {
      return exchanges.filter((e) => e.route === route && e.at >= since);
    },
    setTarget(port) {
      target = port;
    },
    /** Stops listening and drops open connections, so the port refuses like a dead server's. */
    async pause() {
      const closed = once(server, 'close');
      server.close();
      server.closeAllConnections();
      await closed;
    },
    resume: listen,
    async close() {
      if (!server.listening) return;
      await this.pause();
    },
  };
}
