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
