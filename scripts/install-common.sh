# Sourced by install-built.sh and uninstall-built.sh.

# Whether this user can write each folder (or, where it is not there yet, the
# nearest folder above it that is).
korvessa_can_write() {
  local d
  for d in "$@"; do
    while [ ! -e "$d" ]; do d=$(dirname "$d"); done
    [ -w "$d" ] || return 1
  done
}

# The folders the install rules of build folder $1 copy into, under $2.
korvessa_install_destinations() {
  local build=$1 target=$2
  [ -f "$build/cmake_install.cmake" ] || return 0
  find "$build" -name cmake_install.cmake -exec grep -ho 'DESTINATION "${CMAKE_INSTALL_PREFIX}/[^"]*"' {} + \
    | sed -e 's|^DESTINATION "${CMAKE_INSTALL_PREFIX}/||' -e 's|"$||' | sort -u | sed "s|^|$target/|"
}

# The make command that repeats $1 (install or uninstall) for prefix $2, with
# sudo where this user cannot write there.
korvessa_install_command() {
  local verb=$1 prefix=$2 cmd target=${DESTDIR:-}$2
  cmd="make $verb"
  [ "$prefix" = /usr/local ] || cmd="$cmd PREFIX=$prefix"
  [ -z "${DESTDIR:-}" ] || cmd="$cmd DESTDIR=$DESTDIR"
  # shellcheck disable=SC2046
  korvessa_can_write "$target" $(korvessa_install_destinations "${build:-build/release}" "$target") \
    || cmd="sudo $cmd"
  echo "$cmd"
}
