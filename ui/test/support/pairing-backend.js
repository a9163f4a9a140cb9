// The backend's pairing function as a page test routes it: a code that lives ten minutes from
// the request, and polls of it answered as the case says (pending, unless told).

/**
 * @param {{code?: string, secret?: string, poll?: () => [number, any]}} [options]
 * @returns {Record<string, (body: any) => [number, any]>}
 */
export function pairingCodeBackend({
  code = 'K7QX2M9P',
  secret = 's',
  poll = () => [200, { status: 'pending' }],
} = {}) {
  return {
    'POST /functions/v1/pair_device': (body) =>
      body?.action === 'start'
        ? [200, { code, secret, expires_at: new Date(Date.now() + 600_000).toISOString() }]
        : poll(),
  };
}
