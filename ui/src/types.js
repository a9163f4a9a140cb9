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
 * @property {number} expiresAt   ms since the Unix epoch, server clock
 */

/**
 * What the phone's approval of a code hands out, once: a sign-in token and the device id the
 * backend made for this computer.
 * @typedef {object} Approval
 * @property {string} tokenHash
 * @property {string} deviceId
 */

/**
 * One answer to a code poll.
 * @typedef {object} PairingAnswer
 * @property {string} status   "approved", "expired", or another value while waiting
 * @property {Approval|null} approval   set exactly when `status` is "approved"
 * @property {number|null} serverNow   the server's clock when it answered, ms; null when
 *   the answer does not say
 */

/**
 * An approval being completed: signing in and tying the sign-in to the device are tried
 * again after a failure, with the same approval, until the code's life is over.
 * @typedef {object} ApprovalInProgress
 * @property {Approval} approval
 * @property {boolean} signedIn   the sign-in step has succeeded; only the link is left
 * @property {number} failures   failed attempts so far
 * @property {number} nextAttemptAt   local clock
 * @property {number} giveUpAt   local clock: the code's expiry, read on the server's clock
 */

/**
 * @typedef {object} Session
 * @property {string} id
 * @property {Profile} profile
 * @property {number} startedAt   ms, server clock
 * @property {number} endsAt      ms, server clock
 * @property {number|null} endedAt   ms, server clock; set once a poll reports the session ended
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
 * @property {StartAtLogin} startAtLogin
 * @property {() => void} onToggleStartAtLogin
 * @property {() => void} onUnlink
 * @property {string|null} [desktopNotice]   what the user must do before this desktop can be tracked
 * @property {(() => void)|null} [onUnlockKeyring]   set while the keyring waits to be unlocked
 * @property {import('./screens/sent-view-model.js').SessionSummary|null} [summary]   the last ended
 *   session, shown on the waiting card
 * @property {import('./screens/sent-view-model.js').SentView|null} [sent]   set while the view of what
 *   was sent is open, which then takes the screen
 * @property {() => void} [onShowSent]
 * @property {string|null} [notice]   the one line saying the companion cannot do its job here
 * @property {() => void} [onShowComputer]   opens the "This computer" view
 */

/**
 * Start at login as the controller last read it from the host.
 * @typedef {'unread'|'on'|'off'} StartAtLogin
 */

/**
 * The session tracker as the controller drives it.
 * @typedef {object} ActiveTracker
 * @property {Session} session
 * @property {CurrentActivity|null} now
 * @property {() => Promise<void>} start
 * @property {() => Promise<void>} collect
 * @property {(send: import('./controller/delivery.js').SegmentSend) => Promise<void>} push
 * @property {(send: import('./controller/delivery.js').SegmentSend) => Promise<void>} stop
 * @property {() => StateTotals} totals
 * @property {(offsetMs: number) => void} setOffset   the offset of the latest poll
 * @property {() => import('./backend/backend-client.js').WireSegment[]} unsent   not yet accepted
 * @property {() => import('./backend/backend-client.js').WireSegment[]} sent   accepted, as sent
 * @property {() => import('./backend/backend-client.js').WireSegment[]} waiting   unsent less what the
 *   backend already holds of it
 */

/**
 * The link as the controller follows it. `epoch` grows by one each time a link ends, so an
 * answer asked for under an older epoch is known to belong to no link; `ending` is set from
 * the start of an unlink until the device id has been forgotten.
 * @typedef {object} LinkState
 * @property {number} epoch
 * @property {boolean} ending
 */

/**
 * Everything the UI controller keeps between calls; all times are local clock readings.
 * @typedef {object} ControllerState
 * @property {DeviceInfo} deviceInfo
 * @property {PairingTicket|null} ticket   the code shown on the link screen
 * @property {ApprovalInProgress|null} approval   the ticket's approval while it is completed
 * @property {string|null} pairingError
 * @property {string|null} signedOutNotice
 * @property {string} accountLabel
 * @property {ActiveTracker|null} activeTracker
 * @property {number} clockOffsetMs   server clock minus local clock
 * @property {string|null} connectionError
 * @property {string|null} desktopNotice   what the user must do before this desktop can be
 *   tracked (the GNOME Shell extension), from the host's answer at start
 * @property {boolean} keyringLocked   the credential store holds the sign-in but does not
 *   answer; the screens offer to unlock it
 * @property {number} lastPollAt   start of the tick that made the last counted poll
 * @property {number} lastPushAt   start of the tick that made the last push attempt
 * @property {number} lastCodeRequestAt
 * @property {StartAtLogin} startAtLogin
 * @property {LinkState} link
 * @property {import('./controller/last-session.js').LastSession|null} lastSession   the session that
 *   ended last, as reported
 * @property {boolean} showingSent   the view of what was sent is open
 * @property {boolean} showingComputer   the "This computer" view is open
 * @property {DesktopFacts|null} desktopFacts   the host's latest answer, null before the first
 * @property {number} desktopFactsAt   when they were last asked for, on the local clock
 * @property {ServiceContact} service
 */

/**
 * A browser on this computer as the host knows it.
 * @typedef {object} BrowserFacts
 * @property {string} name
 * @property {'connected'|'registered'|'sandboxed'} reach
 * @property {'flatpak'|'snap'|null} sandbox
 * @property {number|null} lastReportSecAgo   connected: seconds since its last report
 */

/**
 * What the host can see and do on this computer (the desktop_facts command).
 * @typedef {object} DesktopFacts
 * @property {string} platform
 * @property {string} desktop   lower case, may be empty
 * @property {'x11'|'gnome-shell'|'kde'|'sway'|'wlroots'|'windows'|null} focusRoute
 * @property {'gnome-extension-off'|'gnome-extension-next-login'|'xwayland-only'|null} focusProblem
 * @property {'x11'|'wayland'|'kde'|'gnome'|'windows'|null} idleRoute
 * @property {BrowserFacts[]} browsers
 * @property {'system'|'locked'|'none'|null} secretStore
 * @property {'on'|'off'|'mended'|null} startAtLogin
 * @property {'shown'|'no-host'} tray
 */

/**
 * When the page last reached the Korvane service, on the local clock.
 * @typedef {object} ServiceContact
 * @property {number|null} lastReachedAt
 * @property {number|null} failingSince   set from the first failure after a success
 */

export {};
