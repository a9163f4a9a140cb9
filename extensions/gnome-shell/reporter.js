// The part of the extension shared by both of GNOME Shell's extension formats: the build puts it
// between the format's own imports and entry point (legacy.js for 43-44, module.js for 45+).
// It needs Gio, GLib and the shell's `global` in scope.
//
// The focused window's title is private: the shell itself refuses to tell it to other programs,
// so the extension tells it to the companion alone, and only while the companion samples. The
// companion registers and unregisters on the session bus; a caller whose executable is not the
// companion's, or that runs in a sandbox, is refused. A registration hands the companion one end
// of a socket pair, and everything of the focused window travels over that private connection
// only: on the session bus even a message with a destination reaches a monitor or an
// eavesdropping match rule of any program of the same user.

const kObjectPath = '/app/korvane/ShellFocus';
const kInterfaceName = 'app.korvane.ShellFocus1';
const kReportsInterfaceName = 'app.korvane.ShellFocusReports1';

// The build puts here `const kCompanionExecutables`, the paths where the companion is installed.
/* @COMPANION_EXECUTABLES@ */

// On the session bus: Register answers a file descriptor, the companion's end of the private
// connection; Unregister (or closing that connection) ends the registration.
const kInterface = `<node>
  <interface name="${kInterfaceName}">
    <method name="Register">
      <arg type="h" name="reports" direction="out"/>
    </method>
    <method name="Unregister"/>
  </interface>
</node>`;

// On the private connection, signals of kReportsInterfaceName at kObjectPath tell the
// focused window as the companion reads it, `(susb)`: its Wayland app id (the X class for X
// programs), its process id (0 when unknown), its title, and whether any window has the focus.
// Changed tells the state as soon as the connection is up and then at each change; Closed (no
// arguments) comes when the extension is switched off.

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

// Two connected sockets of this process: one to keep, one to hand over. GJS offers no
// socketpair(), so a listener on a fresh abstract name takes one connection and is closed
// again at once; what it accepted must come from this very process, or another program slipped
// in first and the pair is refused.
function socketPair() {
  const unix = () =>
    Gio.Socket.new(Gio.SocketFamily.UNIX, Gio.SocketType.STREAM, Gio.SocketProtocol.DEFAULT);
  const address = new Gio.UnixSocketAddress({
    path: `korvane-focus-${GLib.uuid_string_random()}`,
    address_type: Gio.UnixSocketAddressType.ABSTRACT,
  });
  const listener = unix();
  try {
    listener.bind(address, false);
    listener.listen();
    const handed = unix();
    handed.connect(address, null);
    const kept = listener.accept(null);
    const self = new Gio.Credentials().get_unix_pid();
    if (kept.get_credentials().get_unix_pid() !== self) {
      kept.close();
      handed.close();
      return null;
    }
    return { kept, handed };
  } finally {
    listener.close();
  }
}

class FocusReporter {
  enable() {
    this._bus = Gio.DBus.session;
    // Unique bus name of each registered companion -> {watch, connection, closed}: its name
    // watch, and its private connection (with the handler of its end) once that is up.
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
    for (const name of [...this._clients.keys()]) this._forget(name);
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
        this._register(sender, invocation);
      },
    );
  }

  // A new registration replaces the caller's earlier one and its connection.
  _register(sender, invocation) {
    this._forget(sender);
    let pair = null;
    let why = 'another program took the socket first';
    try {
      pair = socketPair();
    } catch (e) {
      why = e.message;
    }
    if (pair === null) {
      invocation.return_dbus_error(
        'org.freedesktop.DBus.Error.Failed',
        `no private connection could be made (${why})`,
      );
      return;
    }
    const client = { watch: 0, connection: null, closed: 0 };
    // A watch of a name already gone reports it vanished at once.
    client.watch = Gio.bus_watch_name_on_connection(
      this._bus,
      sender,
      Gio.BusNameWatcherFlags.NONE,
      () => {},
      () => this._forget(sender),
    );
    this._clients.set(sender, client);
    let fds = null;
    try {
      Gio.DBusConnection.new(
        pair.kept.connection_factory_create_connection(),
        Gio.dbus_generate_guid(),
        Gio.DBusConnectionFlags.AUTHENTICATION_SERVER,
        null,
        null,
        (_source, result) => this._connected(sender, client, result),
      );
      fds = new Gio.UnixFDList();
      fds.append(pair.handed.get_fd());
    } catch (e) {
      this._forget(sender);
      invocation.return_dbus_error(
        'org.freedesktop.DBus.Error.Failed',
        `no private connection could be made (${e.message})`,
      );
      return;
    } finally {
      pair.handed.close();
    }
    invocation.return_value_with_unix_fd_list(new GLib.Variant('(h)', [0]), fds);
  }

  _connected(sender, client, result) {
    let connection = null;
    try {
      connection = Gio.DBusConnection.new_finish(result);
    } catch (e) {
      if (this._clients.get(sender) === client) this._forget(sender);
      return;
    }
    // Unregistered, or registered anew, while the connection was set up.
    if (this._clients.get(sender) !== client) {
      connection.close(null, null);
      return;
    }
    client.connection = connection;
    client.closed = connection.connect('closed', () => {
      if (this._clients.get(sender) === client) this._forget(sender);
    });
    connection.emit_signal(
      null,
      kObjectPath,
      kReportsInterfaceName,
      'Changed',
      new GLib.Variant('(susb)', this._state()),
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

  _forget(name) {
    const client = this._clients.get(name);
    if (client === undefined) return;
    this._clients.delete(name);
    Gio.bus_unwatch_name(client.watch);
    if (client.connection) {
      client.connection.disconnect(client.closed);
      client.connection.close(null, null);
    }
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

  // Over each companion's private connection, which nobody else can read.
  _send(name, parameters) {
    for (const { connection } of this._clients.values()) {
      if (!connection) continue;
      try {
        connection.emit_signal(null, kObjectPath, kReportsInterfaceName, name, parameters);
      } catch (e) {
        // The companion left; the connection's end forgets it.
      }
    }
  }
}
