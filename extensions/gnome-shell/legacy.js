// Korvane focus, for GNOME Shell 43 and 44 (legacy extension format).
'use strict';

const {Gio, GLib} = imports.gi;

@REPORTER@

// eslint-disable-next-line no-unused-vars
function init() {
  return new FocusReporter();
}
