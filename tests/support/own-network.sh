#!/bin/sh
# Runs a command in a network namespace of its own, where only its loopback exists, so a port
# the build fixed (the end-to-end build's backend port) is free in every run, however many
# runs share the machine, as each desktop takes a free display. The command keeps the caller's
# user id: a user who is not root goes through a user namespace that maps root (to bring the
# loopback up) and then one that maps the user back.
#
#   own-network.sh COMMAND...
#
# Needs unshare (util-linux) and ip (iproute2), and, not as root, unprivileged user namespaces.
set -eu

if [ $# -eq 0 ]; then
  echo "usage: own-network.sh COMMAND..." >&2
  exit 2
fi
for tool in unshare ip; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "own-network.sh: $tool is missing (install the packages in scripts/apt-packages)" >&2
    exit 1
  }
done

case "${KORVANE_OWN_NETWORK_STAGE-}" in
  "")
    # A container may refuse new namespaces; the suite then shares the machine's network, which
    # is only a problem when a second run uses the same port at the same time. The stage is
    # still set, so a command that wraps itself in this script runs once, not again and again.
    if ! unshare --net true 2>/dev/null && ! unshare --user --map-root-user --net true 2>/dev/null; then
      echo "own-network.sh: this machine gives no network of its own; running in the shared one" >&2
      KORVANE_OWN_NETWORK_STAGE=shared exec "$@"
    fi
    if [ "$(id -u)" = 0 ]; then
      KORVANE_OWN_NETWORK_STAGE=up exec unshare --net "$0" "$@"
    fi
    KORVANE_OWN_NETWORK_STAGE=up KORVANE_OWN_NETWORK_UID=$(id -u) KORVANE_OWN_NETWORK_GID=$(id -g) \
      exec unshare --user --map-root-user --net "$0" "$@"
    ;;
  up)
    ip link set lo up
    if [ -n "${KORVANE_OWN_NETWORK_UID-}" ]; then
      uid=$KORVANE_OWN_NETWORK_UID gid=$KORVANE_OWN_NETWORK_GID
      unset KORVANE_OWN_NETWORK_UID KORVANE_OWN_NETWORK_GID
      KORVANE_OWN_NETWORK_STAGE=inside exec unshare --user --map-user="$uid" --map-group="$gid" \
        "$@"
    fi
    KORVANE_OWN_NETWORK_STAGE=inside exec "$@"
    ;;
  *)
    # Already in a network of its own, or already told there is none (a suite started from a
    # script that took this step).
    exec "$@"
    ;;
esac
