// The texts the controller and the linking steps put on the screens.

export const messages = Object.freeze({
  codeFailed: 'Could not get a code. Check the connection and try again.',
  pairingUnreachable: 'Could not reach Korvane. Retrying...',
  signedOut: 'This computer was signed out. Enter the new code on your phone to link it again.',
  noConnection: 'No connection to Korvane. Retrying...',
  pushFailed: 'Could not send the last minutes. Retrying...',
  unsupported: 'This system is not supported.',
  // The sign-in is in the locked keyring only: no call can be signed, so no session is followed.
  keyringLocked: 'Sessions from the phone are not counted until the keyring is unlocked.',
  // The sign-in is also in this app's storage: sessions go on; the keyring takes it once open.
  keyringLockedSignInKept:
    'Your keyring is locked. Sessions still count; the sign-in moves into the keyring once it is unlocked.',
});

// The "This computer" view's texts, keyed by the facts the host answers (desktop_facts) and by
// what the page knows of the Korvane service. Each sentence is written once, here, in the words
// of the README's troubleshooting list; the tray's tooltip says the status notices too.
export const computerTexts = Object.freeze({
  title: 'This computer',
  intro: 'What Korvane can see and do on this computer. Nothing of this leaves it.',
  notReadYet: 'Not known yet: the companion has not answered.',
  rows: Object.freeze({
    focus: 'Window in front',
    idle: 'Keyboard and mouse activity',
    browsers: 'Sites in browsers',
    signIn: 'Sign-in storage',
    startAtLogin: 'Start at login',
    tray: 'Tray',
    service: 'Korvane service',
  }),
  focusRoutes: Object.freeze({
    x11: 'X11',
    'gnome-shell': 'GNOME Shell extension',
    kde: 'KDE Plasma',
    sway: 'sway',
    wlroots: 'wlroots compositor',
    windows: 'Windows',
  }),
  focusNone: 'None: nothing in front is seen',
  focusGnomeOff: 'None: the GNOME Shell extension is not enabled',
  focusGnomeOffTodo:
    'Enable it with the command below, then log out and back in: GNOME loads extensions only when it starts.',
  focusGnomeNextLogin:
    'None until you log out and back in: Korvane switched its GNOME Shell extension on',
  focusGnomeNextLoginTodo:
    'Log out and log back in to finish: GNOME loads extensions only when it starts.',
  gnomeEnableCommand: 'gnome-extensions enable korvane-focus@korvane.app',
  focusXWaylandOnly: 'X11 programs only',
  focusXWaylandOnlyTodo:
    'This desktop tells no program which window is in front. Use GNOME, KDE Plasma, sway or an X11 session to have every program seen.',
  focusNoneTodo: 'Log in to an X11 session, or to GNOME, KDE Plasma or sway.',
  idleRoutes: Object.freeze({
    x11: 'X11',
    wayland: 'Wayland idle notifications',
    kde: 'KDE Plasma',
    gnome: 'GNOME (Mutter)',
    windows: 'Windows',
  }),
  idleNone: 'None: idle time is not seen',
  idleNoneTodo:
    'Korvane cannot tell whether you are typing here. Log in to an X11 session, or to GNOME, KDE Plasma or sway.',
  browserConnected: 'extension connected',
  browserLastReport: 'last report',
  browserNoReportYet: 'no report yet (it reports during a session)',
  browserRegistered: 'no extension connected',
  browserRegisteredTodo:
    'Install the Korvane extension in it (README, "Browser extension"); until then its sites go by the window title.',
  browserSandboxed: 'cannot be reached',
  sandboxNames: Object.freeze({ flatpak: 'Flatpak', snap: 'Snap' }),
  browserSandboxedTodo:
    "A Flatpak or Snap browser cannot start programs outside its sandbox: use the browser from the Debian package (or the vendor's .deb) to have its sites seen.",
  noBrowsers: 'No browser with the extension found',
  noBrowsersTodo:
    'Install the Korvane extension in your browser to have sites seen; until then browsers go by their window titles.',
  signIn: Object.freeze({
    system: "In the system's credential store",
    locked: 'Keyring locked',
    none: "In this app's storage: no keyring on this desktop",
  }),
  signInLockedTodo:
    'Unlock your keyring: sessions from your phone are not counted until it is unlocked.',
  signInUnknown: 'Not asked yet',
  unlock: 'Unlock',
  startAtLogin: Object.freeze({
    on: 'On for this copy',
    off: 'Off',
    mended: 'On: it named another copy of Korvane and now starts this one',
  }),
  startAtLoginOffTodo:
    'Tick "Open at login" on the status screen so sessions from your phone always count this computer.',
  startAtLoginUnknown: 'Could not be read',
  tray: Object.freeze({ shown: 'Shown', 'no-host': 'No tray host on this desktop' }),
  trayNoHostGnomeTodo:
    'Install and enable the AppIndicator extension (gnome-shell-extension-appindicator), then log out and back in.',
  trayNoHostTodo:
    'Add a tray (notification area) to your panel; until then open Korvane from the applications menu.',
  serviceReached: 'Reached',
  serviceNotReachedSince: 'Not reached since',
  serviceRetrying: 'retrying',
  serviceNeverReached: 'Not reached yet, retrying',
  serviceTodo: "Check this computer's connection to the internet.",
  // The status screen's one line when the companion cannot do its job; it opens the view.
  noticeBlind: 'Korvane cannot see which app is in front. See This computer.',
  noticeNoIdle: 'Korvane cannot tell whether you are typing. See This computer.',
});

/**
 * What the user is told about the desktop shell's extension (GNOME Shell under Wayland), by the
 * host's `shell_extension_state`; states without a sentence need nothing of the user.
 * @type {Readonly<Record<string, (uuid: string) => string>>}
 */
export const shellExtensionNotices = Object.freeze({
  on_at_next_login: () =>
    'Korvane switched on its GNOME Shell extension. Log out and log back in to finish: until then this computer is not tracked.',
  left_off: (uuid) =>
    `The Korvane GNOME Shell extension is switched off, so this computer is not tracked. Run "gnome-extensions enable ${uuid}", then log out and log back in.`,
  cannot: (uuid) =>
    `GNOME Shell does not tell Korvane which window is in front. Run "gnome-extensions enable ${uuid}", then log out and log back in.`,
});

/**
 * The sentence for a shell extension state, or null when nothing is left to do.
 * @param {{state: string, uuid: string}} report
 * @returns {string|null}
 */
export function shellExtensionNotice({ state, uuid }) {
  const sentence = Object.hasOwn(shellExtensionNotices, state)
    ? shellExtensionNotices[state]
    : null;
  return sentence ? sentence(uuid) : null;
}
