#!/usr/bin/env bash
# What the build and the tests wrote outside the checkout: `snapshot FILE`
# lists what the temporary folders and the home folder hold now; `check FILE`
# names every path there that was not in that list. In CI (CI=true) any such
# path fails the run; elsewhere other programs write there too, so it only
# warns.
set -euo pipefail
roots=(/tmp /var/tmp /dev/shm "$HOME")
list() {
  local r
  for r in "${roots[@]}"; do
    [ -d "$r" ] && find "$r" -xdev -mindepth 1 -maxdepth 3 2>/dev/null || true
  done | sort -u
}
case ${1:-} in
  snapshot) list > "$2" ;;
  check)
    # The checkout may itself lie in one of those folders.
    checkout=$(cd "$(dirname "$0")/.." && pwd)
    new=$(comm -13 "$2" <(list) | awk -v c="$checkout" '$0 != c && index($0, c "/") != 1')
    if [ -z "$new" ]; then
      echo "written-outside: nothing was written outside the checkout"
      exit 0
    fi
    echo "written-outside: the build and the tests left these outside the checkout:" >&2
    sed 's/^/  /' <<< "$new" >&2
    [ "${CI:-}" = true ] && exit 1
    echo "written-outside: (not in CI: other programs may have made them)" >&2
    ;;
  *) echo "usage: written-outside.sh snapshot|check FILE" >&2; exit 2 ;;
esac
