// The texts the controller and the linking steps put on the screens.

export const messages = Object.freeze({
  codeFailed: 'Could not get a code. Check the connection and try again.',
  pairingUnreachable: 'Could not reach Korvane. Retrying...',
  signedOut: 'This computer was signed out. Enter the new code on your phone to link it again.',
  noConnection: 'No connection to Korvane. Retrying...',
  pushFailed: 'Could not send the last minutes. Retrying...',
  unsupported: 'This system is not supported.',
  keyringLocked: 'Unlock your keyring to keep this computer linked. Retrying...',
});
