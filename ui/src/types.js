// Shared record types of the UI layer. Nothing here runs; the modules import these for JSDoc.

/**
 * One observation of the foreground application, as the host's `drain_samples` answers it.
 * @typedef {object} Sample
 * @property {number} ts          ms since the Unix epoch, computer clock
 * @property {string} appId       lower-case executable name (or bundle identifier)
 * @property {string} appName     appId without trailing ".exe"
 * @property {string|null} domain
 * @property {string|null} section
 * @property {string|null} title
 * @property {number} idleSec     seconds since the last keyboard or mouse input
 */

/** @typedef {'work'|'neutral'|'distract'|'unknown'|'idle'} ActivityState */

/** @typedef {'general'|'code'|'design'|'study'|'writing'|'social'} Profile */

/**
 * @typedef {object} TrackerSettingsRecord
 * @property {number} idleAfterSec
 * @property {number} maxGapMs
 */

/**
 * @typedef {object} Segment
 * @property {number} startTs
 * @property {number} endTs
 * @property {ActivityState} state
 */

/**
 * @typedef {object} TimedState
 * @property {number} ts
 * @property {ActivityState} state
 */

/**
 * @typedef {object} CurrentActivity
 * @property {string} appName
 * @property {string|null} domain
 * @property {ActivityState} state
 */

/**
 * Seconds per state, in this key order.
 * @typedef {object} StateTotals
 * @property {number} work
 * @property {number} neutral
 * @property {number} distract
 * @property {number} unknown
 * @property {number} idle
 */

/**
 * @typedef {object} PairingTicket
 * @property {string} code
 * @property {string} secret
 * @property {number} expiresAt   ms since the Unix epoch
 */

/**
 * @typedef {object} Session
 * @property {string} id
 * @property {Profile} profile
 * @property {number} startedAt   ms, server clock
 * @property {number} endsAt      ms, server clock
 * @property {null} endedAt
 */

/**
 * @typedef {object} DeviceInfo
 * @property {string} platform
 * @property {string} name
 */

/**
 * @typedef {object} SessionView
 * @property {number} leftSec
 * @property {CurrentActivity|null} now
 * @property {StateTotals} totals
 */

/**
 * @typedef {object} StatusModel
 * @property {string} account
 * @property {string} platform
 * @property {SessionView|null} session
 * @property {string|null} error
 * @property {'unread'|'on'|'off'} autostart
 * @property {() => void} onToggleAutostart
 * @property {() => void} onUnlink
 */

export {};
