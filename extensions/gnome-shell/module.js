// Korvane focus, for GNOME Shell 45 and later (ES module format).
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

@REPORTER@

export default class KorvaneFocusExtension extends Extension {
  enable() {
    this._reporter = new FocusReporter();
    this._reporter.enable();
  }

  disable() {
    this._reporter.disable();
    this._reporter = null;
  }
}
