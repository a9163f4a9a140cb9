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
