#!/usr/bin/env bash
# Starts gnome-keyring's Secret Service on the current session bus with an
# unlocked login keyring in a throw-away home, then runs the given command.
set -euo pipefail
export XDG_DATA_HOME=$(mktemp -d)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null; then
  # An empty password creates no login keyring; this throw-away one is fine.
  eval "$(printf 'korvessa-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL
fi
exec "$@"
