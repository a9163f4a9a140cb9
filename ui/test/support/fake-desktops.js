// The desktops the companion meets, as the host's desktop_facts answers them: shared by the
// view's unit, DOM and browser tests.

/** @type {import('../../src/types.js').DesktopFacts} */
const x11 = {
  platform: 'linux',
  desktop: 'xfce',
  focusRoute: 'x11',
  focusProblem: null,
  idleRoute: 'x11',
  browsers: [{ name: 'Firefox', reach: 'registered', sandbox: null, lastReportSecAgo: null }],
  secretStore: 'system',
  startAtLogin: 'on',
  tray: 'shown',
};

/**
 * What the fake hosts answer unless a test hands in another desktop: X11 where everything works
 * and no browser has the bridge.
 * @type {import('../../src/types.js').DesktopFacts}
 */
export const defaultDesktopFacts = Object.freeze({ ...x11, browsers: [] });

/** @type {Record<string, import('../../src/types.js').DesktopFacts>} */
export const fakeDesktops = {
  x11,
  gnomeWithExtension: {
    ...x11,
    desktop: 'gnome',
    focusRoute: 'gnome-shell',
    idleRoute: 'gnome',
  },
  gnomeWithoutExtension: {
    ...x11,
    desktop: 'gnome',
    focusRoute: null,
    focusProblem: 'gnome-extension-off',
    idleRoute: 'gnome',
    tray: 'no-host',
  },
  // The companion switched its extension on at this start; the shell loads it at the next login.
  gnomeExtensionNextLogin: {
    ...x11,
    desktop: 'gnome',
    focusRoute: null,
    focusProblem: 'gnome-extension-next-login',
    idleRoute: 'gnome',
  },
  kde: { ...x11, desktop: 'kde', focusRoute: 'kde', idleRoute: 'kde' },
  sway: { ...x11, desktop: 'sway', focusRoute: 'sway', idleRoute: 'wayland' },
  xwaylandOnly: { ...x11, desktop: '', focusProblem: 'xwayland-only', idleRoute: null },
  windows: {
    ...x11,
    platform: 'windows',
    desktop: '',
    focusRoute: 'windows',
    idleRoute: 'windows',
    browsers: [],
  },
  noKeyring: { ...x11, secretStore: 'none' },
  keyringLocked: { ...x11, secretStore: 'locked' },
  noTrayHost: { ...x11, tray: 'no-host' },
  flatpakBrowser: {
    ...x11,
    browsers: [{ name: 'Firefox', reach: 'sandboxed', sandbox: 'flatpak', lastReportSecAgo: null }],
  },
  connectedExtension: {
    ...x11,
    browsers: [
      { name: 'Firefox', reach: 'connected', sandbox: null, lastReportSecAgo: 12 },
      { name: 'Chromium', reach: 'connected', sandbox: null, lastReportSecAgo: null },
    ],
  },
  entryOfAnotherCopy: { ...x11, startAtLogin: 'mended' },
};
