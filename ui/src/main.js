// The document's entry and the one place the page is wired: binds the host's wrappers to the
// page's host channel, the backend to the host's credential store, pairing to the page's local
// storage, hands them with the screens to the controller, and boots it once.
import { createController } from './controller/controller.js';
import { detectTransport, installTransport, invoke } from './host/bridge.js';
import { commandLimitMs, createHost } from './host/host.js';
import { createBackend } from './backend/backend-client.js';
import { guardedStorage } from './guarded-storage.js';
import * as pairing from './backend/pairing.js';
import { SessionTracker } from './controller/session-tracker.js';
import { UnsentSegments } from './controller/unsent-segments.js';
import { renderComputerScreen, renderLinkScreen, renderStatusScreen } from './screens/screens.js';
import { documentVisibility } from './screens/visibility.js';

// The events the host dispatches on the window when the user chose Quit, or the tray's
// "Unlock the keyring".
const quitEventName = 'korvane-quit';
const unlockEventName = 'korvane-unlock-secret-store';

const root = document.getElementById('app');
if (root) {
  installTransport(detectTransport(globalThis, commandLimitMs));
  const host = createHost((command, args) => invoke(command, args));
  try {
    const backend = createBackend({ secrets: host.secrets, clearWebStorage: host.clearWebStorage });
    const storage = guardedStorage();
    const controller = createController({
      root,
      host,
      backend,
      pairing: pairing.pairingWith({ storage, backend }),
      createTracker: (session, offsetMs) => new SessionTracker(session, offsetMs, { host }),
      screens: { renderLinkScreen, renderStatusScreen, renderComputerScreen },
      visibility: documentVisibility(document),
      unsent: new UnsentSegments({ storage }),
      recordStorage: globalThis.localStorage ?? null,
    });
    // The host's Quit gives the page a short grace period before the program ends.
    window.addEventListener(quitEventName, () => {
      controller
        .prepareToQuit()
        .catch((failure) => console.error('quit', failure))
        .finally(() => host.readyToQuit().catch((failure) => console.error('quit', failure)));
    });
    window.addEventListener(unlockEventName, () => {
      controller.unlockKeyring().catch((failure) => console.error('credential store', failure));
    });
    void controller.boot();
  } catch (failure) {
    // Only a bundle built with unusable backend settings gets here.
    console.error('start-up', failure);
  }
}
