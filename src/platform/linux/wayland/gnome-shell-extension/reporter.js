// The part of the extension shared by both of GNOME Shell's extension formats: the build puts it
// between the format's own imports and entry point (legacy.js for 43-44, module.js for 45+).
// It needs Gio, GLib and the shell's `global` in scope.
//
// The focused window's title is private: the shell itself refuses to tell it to other programs,
// so the extension tells it to the companion alone, and only while the companion samples. The
// companion registers and unregisters; each report goes to its connection only; a caller whose
// executable is not the companion's, or that runs in a sandbox, is refused.

const kObjectPath = '/app/korvane/ShellFocus';
const kInterfaceName = 'app.korvane.ShellFocus1';

// The build puts here `const kCompanionExecutables`, the paths where the companion is installed.
/* @COMPANION_EXECUTABLES@ */

// The focused window as the companion reads it: its Wayland app id (the X class for X
// programs), its process id (0 when unknown), its title, and whether any window has the focus.
// Register answers the state at once; Changed then comes to the registered connection alone, and
// Closed when the extension is switched off.
const kInterface = `<node>
  <interface name="${kInterfaceName}">
    <method name="Register">
      <arg type="s" name="app_id" direction="out"/>
      <arg type="u" name="pid" direction="out"/>
      <arg type="s" name="title" direction="out"/>
      <arg type="b" name="focused" direction="out"/>
    </method>
    <method name="Unregister"/>
    <method name="Get">
      <arg type="s" name="app_id" direction="out"/>
      <arg type="u" name="pid" direction="out"/>
      <arg type="s" name="title" direction="out"/>
      <arg type="b" name="focused" direction="out"/>
    </method>
    <signal name="Changed">
      <arg type="s" name="app_id"/>
      <arg type="u" name="pid"/>
      <arg type="s" name="title"/>
      <arg type="b" name="focused"/>
    </signal>
    <signal name="Closed"/>
  </interface>
</node>`;

const kNothing = ['', 0, '', false];

// The build puts here `const kTestHooks`: null in the installed copy, the tests' own interface
// (test_hooks.js) in theirs.
/* @TEST_HOOKS@ */

function refuse(invocation, message) {
  invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied', message);
}

function readLink(path) {
  try {
    return GLib.file_read_link(path);
  } catch (e) {
    return null;
  }
}

// Whether process `pid` runs the companion's own executable outside any sandbox. A sandbox
// (Flatpak, Snap, bubblewrap) gives its programs a mount namespace of their own, where any
// program may sit at the companion's path.
function isCompanion(pid) {
  if (pid <= 0) return false;
  const namespace = readLink(`/proc/${pid}/ns/mnt`);
  if (namespace === null || namespace !== readLink('/proc/self/ns/mnt')) return false;
  if (GLib.file_test(`/proc/${pid}/root/.flatpak-info`, GLib.FileTest.EXISTS)) return false;
  const exe = readLink(`/proc/${pid}/exe`);
  if (exe === null) return false;
  // A companion still running after an upgrade replaced its file.
  const path = exe.endsWith(' (deleted)') ? exe.slice(0, -' (deleted)'.length) : exe;
  return kCompanionExecutables.includes(path);
}

class FocusReporter {
  enable() {
    this._bus = Gio.DBus.session;
    // Unique bus name of each registered companion -> its name watch.
    this._clients = new Map();
    this._exported = Gio.DBusExportedObject.wrapJSObject(kInterface, this);
    this._exported.export(this._bus, kObjectPath);
    this._test = kTestHooks ? kTestHooks.enable(this._bus) : null;
    this._window = null;
    this._windowSignals = [];
    this._focusSignal = global.display.connect('notify::focus-window', () => this._follow());
    this._follow();
  }

  disable() {
    global.display.disconnect(this._focusSignal);
    this._unwatchWindow();
    // The companion keeps the last report; without this it would go on seeing that window.
    this._send('Changed', new GLib.Variant('(susb)', kNothing));
    this._send('Closed', null);
    for (const watch of this._clients.values()) Gio.bus_unwatch_name(watch);
    this._clients.clear();
    if (this._test) {
      this._test.disable();
      this._test = null;
    }
    this._exported.unexport();
    this._exported = null;
  }

  // Asynchronous D-Bus methods (GJS passes the invocation, which names the caller).
  RegisterAsync(_parameters, invocation) {
    const sender = invocation.get_sender();
    this._bus.call(
      'org.freedesktop.DBus',
      '/org/freedesktop/DBus',
      'org.freedesktop.DBus',
      'GetConnectionUnixProcessID',
      new GLib.Variant('(s)', [sender]),
      new GLib.VariantType('(u)'),
      Gio.DBusCallFlags.NONE,
      -1,
      null,
      (bus, result) => {
        let pid = 0;
        try {
          [pid] = bus.call_finish(result).deepUnpack();
        } catch (e) {
          pid = 0;
        }
        // Switched off while the bus answered.
        if (!this._exported) {
          refuse(invocation, 'the extension is switched off');
          return;
        }
        if (!isCompanion(pid)) {
          refuse(invocation, 'only the Korvane companion may register');
          return;
        }
        if (!this._clients.has(sender)) {
          // A watch of a name already gone reports it vanished at once.
          const watch = Gio.bus_watch_name_on_connection(
            this._bus,
            sender,
            Gio.BusNameWatcherFlags.NONE,
            () => {},
            () => this._forget(sender),
          );
          this._clients.set(sender, watch);
        }
        invocation.return_value(new GLib.Variant('(susb)', this._state()));
      },
    );
  }

  UnregisterAsync(_parameters, invocation) {
    const sender = invocation.get_sender();
    if (!this._clients.has(sender)) {
      refuse(invocation, 'not registered');
      return;
    }
    this._forget(sender);
    invocation.return_value(null);
  }

  GetAsync(_parameters, invocation) {
    if (!this._clients.has(invocation.get_sender())) {
      refuse(invocation, 'only the registered Korvane companion may ask');
      return;
    }
    invocation.return_value(new GLib.Variant('(susb)', this._state()));
  }

  _forget(name) {
    const watch = this._clients.get(name);
    if (watch === undefined) return;
    Gio.bus_unwatch_name(watch);
    this._clients.delete(name);
  }

  _state() {
    const w = global.display.focus_window;
    if (!w) return kNothing;
    const pid = w.get_pid();
    return [w.get_wm_class() || '', pid > 0 ? pid : 0, w.get_title() || '', true];
  }

  _follow() {
    this._unwatchWindow();
    const w = global.display.focus_window;
    if (w) {
      this._window = w;
      // A Wayland program may set its app id after the window is shown.
      this._windowSignals = ['notify::title', 'notify::wm-class'].map((name) =>
        w.connect(name, () => this._changed()),
      );
    }
    this._changed();
  }

  _unwatchWindow() {
    if (this._window) {
      for (const id of this._windowSignals) this._window.disconnect(id);
    }
    this._window = null;
    this._windowSignals = [];
  }

  _changed() {
    if (this._clients.size === 0) return;
    this._send('Changed', new GLib.Variant('(susb)', this._state()));
  }

  // A signal with a destination: the bus delivers it to that connection alone.
  _send(name, parameters) {
    for (const client of this._clients.keys()) {
      try {
        this._bus.emit_signal(client, kObjectPath, kInterfaceName, name, parameters);
      } catch (e) {
        // The companion left; its name watch forgets it.
      }
    }
  }
}
