// Linking this computer to an account by a short code, and the device identity that results.
// The device id lives in the web view's local storage; its presence is what "linked" means.

import { guardedStorage } from '../guarded-storage.js';

/** @typedef {import('../types.js').PairingTicket} PairingTicket */
/** @typedef {import('../types.js').Approval} Approval */
/** @typedef {import('../types.js').PairingAnswer} PairingAnswer */
/** @typedef {import('../guarded-storage.js').KeyValueStore} KeyValueStore */

/**
 * The part of the backend connection pairing uses.
 * @typedef {object} PairingBackend
 * @property {(body: object) => Promise<any>} pairDevice
 * @property {(tokenHash: string) => Promise<object>} verifyMagicLink
 * @property {(deviceId: string) => Promise<void>} linkDeviceSession
 */

export const deviceIdKey = 'korvane-device-id';

/**
 * The stored device id; null when there is none or the storage cannot be read.
 * @param {KeyValueStore} storage used through the guard
 * @returns {string|null}
 */
export function loadDeviceId(storage) {
  const id = guardedStorage(() => storage).getItem(deviceIdKey);
  return id ? id : null;
}

/**
 * Stores a non-empty id; null or an empty text removes the entry. Never fails: a refused
 * write or removal is ignored.
 * @param {string|null} id
 * @param {KeyValueStore} storage
 */
export function storeDeviceId(id, storage) {
  const guarded = guardedStorage(() => storage);
  if (typeof id === 'string' && id !== '') {
    guarded.setItem(deviceIdKey, id);
    return;
  }
  guarded.removeItem(deviceIdKey);
}

/**
 * True exactly while a device id is stored.
 * @param {KeyValueStore} storage
 * @returns {boolean}
 */
export function isLinked(storage) {
  return loadDeviceId(storage) !== null;
}

/**
 * The server's clock reading an answer carries, in ms; null when it carries none or an
 * unreadable one, so the caller keeps the estimate it has.
 * @param {any} answer
 * @returns {number|null}
 */
function serverNowOf(answer) {
  const parsed = typeof answer?.server_now === 'string' ? Date.parse(answer.server_now) : NaN;
  return Number.isFinite(parsed) ? parsed : null;
}

/**
 * Asks the backend for a new pairing code for this computer.
 * @param {string} platform the host's `DeviceInfo.platform`
 * @param {string} name the host's `DeviceInfo.name`
 * @param {PairingBackend} backend
 * @returns {Promise<{ticket: PairingTicket, serverNow: number|null}>} the code, and the
 *   server's clock when it answered; fails with the backend's error, or "No pairing code"
 *   when the answer holds no usable code
 */
export async function startPairing(platform, name, backend) {
  const answer = await backend.pairDevice({ action: 'start', platform, name });
  if (!isNonEmptyText(answer?.code) || !isNonEmptyText(answer?.secret)) {
    throw new Error('No pairing code');
  }
  const expiresAt = Date.parse(answer.expires_at);
  if (!Number.isFinite(expiresAt)) throw new Error('The pairing code has no valid expiry');
  return {
    ticket: { code: answer.code, secret: answer.secret, expiresAt },
    serverNow: serverNowOf(answer),
  };
}

/**
 * Asks whether the ticket's code has been approved on the phone. Only asks: completing an
 * approval is `signInWithApproval` and then `linkApprovedDevice`, which the caller may repeat
 * after a failure, since the backend hands an approval out once.
 * @param {PairingTicket} ticket
 * @param {PairingBackend} backend
 * @returns {Promise<PairingAnswer>} fails with the backend's error, or "No answer"
 */
export async function pollPairing(ticket, backend) {
  const answer = await backend.pairDevice({
    action: 'poll',
    code: ticket.code,
    secret: ticket.secret,
  });
  if (answer === null || typeof answer !== 'object') throw new Error('No answer');
  const serverNow = serverNowOf(answer);
  if (answer.status !== 'approved') return { status: answer.status, approval: null, serverNow };
  const deviceId = textOf(answer.device_id);
  if (!isNonEmptyText(answer.token_hash) || deviceId === '') {
    throw new Error('The approval carries no sign-in token or no device id');
  }
  return { status: 'approved', approval: { tokenHash: answer.token_hash, deviceId }, serverNow };
}

/**
 * Signs in with an approval's token; the backend client stores the session.
 * @param {Approval} approval
 * @param {PairingBackend} backend
 * @returns {Promise<void>} fails with the backend's error
 */
export async function signInWithApproval(approval, backend) {
  await backend.verifyMagicLink(approval.tokenHash);
}

/**
 * Ties the current sign-in to the approved device, then stores the device id: the computer
 * counts as linked only once the backend knows the device is.
 * @param {Approval} approval
 * @param {{backend: PairingBackend, storage: KeyValueStore}} deps
 * @returns {Promise<void>} fails with the backend's error
 */
export async function linkApprovedDevice(approval, { backend, storage }) {
  await backend.linkDeviceSession(approval.deviceId);
  storeDeviceId(approval.deviceId, storage);
}

/** @param {unknown} value */
function isNonEmptyText(value) {
  return typeof value === 'string' && value !== '';
}

/**
 * A device id as text; the backend may send it as a number.
 * @param {unknown} value
 */
function textOf(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/**
 * Pairing as the controller uses it: every step bound to one storage and one backend.
 * @param {{storage: KeyValueStore, backend: PairingBackend}} where
 */
export function pairingWith({ storage, backend }) {
  return {
    loadDeviceId: () => loadDeviceId(storage),
    /** @param {string|null} id */
    storeDeviceId: (id) => storeDeviceId(id, storage),
    isLinked: () => isLinked(storage),
    /** @param {string} platform @param {string} name */
    startPairing: (platform, name) => startPairing(platform, name, backend),
    /** @param {PairingTicket} ticket */
    pollPairing: (ticket) => pollPairing(ticket, backend),
    /** @param {Approval} approval */
    signInWithApproval: (approval) => signInWithApproval(approval, backend),
    /** @param {Approval} approval */
    linkApprovedDevice: (approval) => linkApprovedDevice(approval, { backend, storage }),
  };
}
