// Time and code texts of the screens. Pure functions of their inputs.

/** @param {number} n */
const twoDigits = (n) => String(n).padStart(2, '0');

/** A value that is not a finite number (an unparsable time) reads as zero. */
/** @param {number} seconds */
const finiteOrZero = (seconds) => (Number.isFinite(seconds) ? seconds : 0);

/**
 * Time left: seconds rounded up, never below zero; "h:mm:ss" from one hour on, else "m:ss".
 * @param {number} seconds fractional, may be negative
 * @returns {string}
 */
export function formatClock(seconds) {
  const s = Math.max(0, Math.ceil(finiteOrZero(seconds)));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = twoDigits(s % 60);
  return h > 0 ? `${h}:${twoDigits(m)}:${rest}` : `${m}:${rest}`;
}

/**
 * Whole minutes, halves rounded up: "n min", "h h" or "h h n min".
 * @param {number} seconds fractional; negative reads as 0
 * @returns {string}
 */
export function formatMinutes(seconds) {
  const n = Math.round(Math.max(0, finiteOrZero(seconds)) / 60);
  const h = Math.floor(n / 60);
  const r = n % 60;
  if (h === 0) return `${r} min`;
  return r === 0 ? `${h} h` : `${h} h ${r} min`;
}

/**
 * The pairing code's countdown: seconds to expiry rounded to the nearest second (halves up),
 * never below zero, as unpadded minutes and two-digit seconds.
 * @param {number} expiresAt ms since the Unix epoch
 * @param {number} nowMs local clock, ms since the Unix epoch
 * @returns {string}
 */
export function formatCountdown(expiresAt, nowMs) {
  const s = Math.max(0, Math.round(finiteOrZero((expiresAt - nowMs) / 1000)));
  return `Code expires in ${Math.floor(s / 60)}:${twoDigits(s % 60)}`;
}

/**
 * A state's share of a session: "under 1 min" for time that `formatMinutes` would round down
 * to nothing, so that time seen is never reported as "0 min".
 * @param {number} seconds
 * @returns {string}
 */
export function formatShare(seconds) {
  const s = finiteOrZero(seconds);
  return s > 0 && s < 30 ? 'under 1 min' : formatMinutes(s);
}

/**
 * A whole session's length: "under a minute", else as `formatMinutes`.
 * @param {number} seconds
 * @returns {string}
 */
export function formatSessionLength(seconds) {
  return finiteOrZero(seconds) < 60 ? 'under a minute' : formatMinutes(seconds);
}

/**
 * A segment's length to the second (rounded to the nearest): "45 s", "4 min 5 s", "1 h 2 min".
 * @param {number} seconds
 * @returns {string}
 */
export function formatLength(seconds) {
  const s = Math.round(Math.max(0, finiteOrZero(seconds)));
  if (s < 60) return `${s} s`;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return m === 0 ? `${h} h` : `${h} h ${m} min`;
  const rest = s % 60;
  return rest === 0 ? `${m} min` : `${m} min ${rest} s`;
}

/**
 * A time of day on the computer's clock and in its time zone, "14:05:09".
 * @param {number} ms since the Unix epoch
 * @returns {string}
 */
export function formatTimeOfDay(ms) {
  const d = new Date(finiteOrZero(ms));
  return `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`;
}

/**
 * The display form of a code: its first four characters, a hyphen, then the rest.
 * @param {string} code
 * @returns {string}
 */
export function formatPairingCode(code) {
  const characters = Array.from(code ?? '');
  return `${characters.slice(0, 4).join('')}-${characters.slice(4).join('')}`;
}

/**
 * The code as a screen reader should say it: character by character, a pause between the
 * groups ("Pairing code J 2 2 E, 3 A 9 D").
 * @param {string} code the raw code
 * @returns {string}
 */
export function spokenPairingCode(code) {
  const groups = formatPairingCode(code)
    .split('-')
    .filter((group) => group !== '')
    .map((group) => Array.from(group).join(' '));
  return `Pairing code ${groups.join(', ')}`;
}
