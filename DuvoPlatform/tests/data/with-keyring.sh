#!/bin/sh
# Runs a command on a private session bus with an unlocked Secret Service (gnome-keyring)
# whose keyrings live under the given home folder: with-keyring.sh <home> <command> [args...]
set -e
home=$1
shift
export HOME="$home"
export XDG_DATA_HOME="$home/.local/share"
export XDG_RUNTIME_DIR="$home/.runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf "duvo-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' with-keyring "$@"
