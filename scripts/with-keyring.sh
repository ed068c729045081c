#!/usr/bin/env bash
# Starts gnome-keyring's Secret Service on the current session bus with an
# unlocked login keyring in a throw-away home, then runs the given command.
# The folders it made go when the command ends.
set -euo pipefail
made=()
trap 'rm -rf "${made[@]}"' EXIT
XDG_DATA_HOME=$(mktemp -d)
made+=("$XDG_DATA_HOME")
export XDG_DATA_HOME
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  made+=("$XDG_RUNTIME_DIR")
fi
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null; then
  # An empty password creates no login keyring; this throw-away one is fine.
  eval "$(printf 'korvessa-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL
fi
"$@"
