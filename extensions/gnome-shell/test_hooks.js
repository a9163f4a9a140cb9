// Built into the copy of the extension that the companion's tests load, never into the one that
// is installed: lets the tests put a window of a given process in front, as a click would.
const kTestInterface = `<node>
  <interface name="app.korvane.ShellFocusTest1">
    <method name="Activate">
      <arg type="u" name="pid" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
  </interface>
</node>`;

const kTestHooks = {
  enable(bus) {
    const exported = Gio.DBusExportedObject.wrapJSObject(kTestInterface, {
      Activate(pid) {
        const w = global
          .get_window_actors()
          .map((actor) => actor.meta_window)
          .find((candidate) => candidate.get_pid() === pid);
        if (!w) return false;
        w.activate(global.get_current_time());
        return true;
      },
    });
    exported.export(bus, kObjectPath);
    return { disable: () => exported.unexport() };
  },
};
