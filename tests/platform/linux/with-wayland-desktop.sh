#!/bin/sh
# Runs a command inside a Wayland desktop of its own: KWin (`kwin`) or GNOME Shell (`gnome`),
# headless, in private pid, network and mount namespaces (so every process it starts ends with
# it, and no socket is shared with the machine), with its own runtime folder, home, session bus
# and, for GNOME Shell, system bus. The command sees WAYLAND_DISPLAY, KORVANE_DESKTOP_HOME and
# the variables below; its exit status is the script's.
#
#   with-wayland-desktop.sh kwin|gnome COMMAND...
#
# Needs: KORVANE_BIN (the build's bin folder, for wayland_tool's desktop entry),
# KORVANE_SHELL_EXTENSION (for gnome: the built extension folder of the shell's format) and, per
# family,
# kwin_wayland (Debian kwin-wayland) or gnome-shell, plus dbus-daemon, dbus-run-session, gdbus
# and unshare. A missing one fails the test: these tests never skip.
set -eu

family=${1-}
case "$family" in
  kwin | gnome) ;;
  *)
    echo "usage: with-wayland-desktop.sh kwin|gnome COMMAND..." >&2
    exit 2
    ;;
esac

need() {
  command -v "$1" >/dev/null 2>&1 || {
    echo "with-wayland-desktop.sh: $1 is missing (install the packages in scripts/apt-packages)" >&2
    exit 1
  }
}

if [ "${KORVANE_WAYLAND_STAGE-}" = "" ]; then
  need unshare
  need dbus-run-session
  need dbus-daemon
  need gdbus
  if [ "$family" = kwin ]; then need kwin_wayland; else need gnome-shell; fi
  if [ -z "${KORVANE_BIN-}" ] || { [ "$family" = gnome ] && [ -z "${KORVANE_SHELL_EXTENSION-}" ]; }; then
    echo "with-wayland-desktop.sh: KORVANE_BIN (and for gnome KORVANE_SHELL_EXTENSION) must be set" >&2
    exit 2
  fi
  user=""
  [ "$(id -u)" = 0 ] || user="--user --map-root-user"
  # shellcheck disable=SC2086
  KORVANE_WAYLAND_STAGE=namespace exec unshare $user --pid --fork --kill-child --mount-proc \
    --net --mount "$0" "$@"
fi

if [ "$KORVANE_WAYLAND_STAGE" = namespace ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-$family.XXXXXX")
  export KORVANE_WAYLAND_WORK="$work"
  mkdir -p "$work/runtime" "$work/home" "$work/bin"
  chmod 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME DISPLAY WAYLAND_DISPLAY \
    DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
  export NO_AT_BRIDGE=1
  status=0
  KORVANE_WAYLAND_STAGE=bus dbus-run-session -- "$0" "$@" || status=$?
  rm -rf "$work"
  exit "$status"
fi

shift
work=$KORVANE_WAYLAND_WORK
export KORVANE_DESKTOP_HOME="$HOME"
pids=""
cleanup() {
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill $pids 2>/dev/null || true
}
trap cleanup EXIT

# Waits up to 20 s for a shell condition.
wait_for() {
  what=$1
  shift
  tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge "${KORVANE_WAIT_TRIES:-400}" ]; then
      echo "$what did not start" >&2
      cat "$work"/*.log >&2 || true
      exit 1
    fi
    sleep 0.05
  done
}

now_ms() { date +%s%3N; }
export WAYLAND_DISPLAY=wayland-korvane GDK_BACKEND=wayland
started=$(now_ms)

if [ "$family" = kwin ]; then
  # The installed kwin_wayland carries a file capability (cap_sys_resource) that a namespace
  # may refuse at exec; a copy has none. KWin's platform plugin insists on the program's name.
  cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland"
  # KWin grants its restricted protocols to programs by their installed desktop entry.
  mkdir -p "$HOME/.local/share/applications"
  cat >"$HOME/.local/share/applications/korvane-wayland-tool.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Korvane Wayland test tool
Exec=$KORVANE_BIN/wayland_tool
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_plasma_window_management,org_kde_kwin_fake_input
ENTRY
  "$work/bin/kwin_wayland" --virtual --socket "$WAYLAND_DISPLAY" --width 1280 --height 800 \
    --no-lockscreen --no-global-shortcuts --no-kactivities >"$work/kwin.log" 2>&1 &
  pids="$pids $!"
  wait_for KWin gdbus introspect --session --dest org.kde.KWin --object-path /Scripting
  wait_for "KWin's Wayland socket" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
else
  cat >"$work/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # Without a system bus the shell aborts in its login-manager code.
  dbus-daemon --config-file="$work/system-bus.conf" --nofork --print-address=3 \
    3>"$work/system-bus" 2>"$work/system-bus.log" &
  pids="$pids $!"
  wait_for "the system bus" test -s "$work/system-bus"
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/system-bus")
  export DBUS_SYSTEM_BUS_ADDRESS
  # The shell loads user extensions only at its start: the extension is in place before.
  uuid=korvane-focus@korvane.app
  # KORVANE_GNOME_EXTENSION=late leaves that to the test: installed after the shell started.
  mkdir -p "$HOME/.local/share/gnome-shell/extensions" "$HOME/.config/glib-2.0/settings"
  [ "${KORVANE_GNOME_EXTENSION-}" = late ] ||
    cp -r "$KORVANE_SHELL_EXTENSION/$uuid" "$HOME/.local/share/gnome-shell/extensions/"
  # A key file rather than dconf: the setting is in place before anything starts, and the
  # programs under test read and write the same one (GSETTINGS_BACKEND). With
  # KORVANE_GNOME_EXTENSION=off the extension is installed but off, as a package leaves it.
  export GSETTINGS_BACKEND=keyfile
  if [ -n "${KORVANE_GNOME_EXTENSION-}" ]; then
    printf "[org/gnome/shell]\nenabled-extensions=@as []\n" >"$HOME/.config/glib-2.0/settings/keyfile"
  else
    printf "[org/gnome/shell]\nenabled-extensions=['%s']\n" "$uuid" \
      >"$HOME/.config/glib-2.0/settings/keyfile"
  fi
  gnome-shell --headless --wayland \
    --no-x11 --wayland-display="$WAYLAND_DISPLAY" --virtual-monitor 1280x800 \
    >"$work/gnome-shell.log" 2>&1 &
  pids="$pids $!"
  if [ "${KORVANE_GNOME_EXTENSION-}" = late ]; then
    wait_for "GNOME Shell's extensions interface" gdbus call --session --dest org.gnome.Shell \
      --object-path /org/gnome/Shell --method org.gnome.Shell.Extensions.ListExtensions
  elif [ "${KORVANE_GNOME_EXTENSION-}" = off ]; then
    wait_for "GNOME Shell with its extensions loaded" sh -c \
      "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
         --method org.gnome.Shell.Extensions.GetExtensionInfo $uuid | grep -q \"'state'\""
  else
    wait_for "GNOME Shell with the Korvane extension" sh -c \
      "gdbus introspect --session --dest org.gnome.Shell --object-path /app/korvane/ShellFocus |
       grep -q app.korvane.ShellFocus1"
  fi
fi
echo "$family ready in $(($(now_ms) - started)) ms" >&2

status=0
"$@" || status=$?
if [ "$status" != 0 ]; then
  echo "--- compositor log (last 40 lines)" >&2
  tail -n 40 "$work"/kwin.log "$work"/gnome-shell.log 2>/dev/null >&2 || true
fi
exit "$status"
