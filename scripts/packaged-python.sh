# Sourced by scripts/emulated-python and scripts/debian-python: a CPython
# unpacked from Debian's binary packages into a folder of its own under
# build/, run through a wrapper, with the test dependencies installed beside
# it by the host's pip.  Nothing is installed into the system.
#
# Each part is cached behind a stamp file holding what it was made from: a
# later run redoes a part only when that changed.

# What the suite imports or runs (the package's test extra, and the per-test
# time-out that stops a hang under a slow interpreter).
test_requirements="pytest hypothesis numpy pytest-timeout mypy>=1.18 pyright"

# Options of every apt-get call (a script with an apt configuration of its
# own sets them).
apt_options=()

say() { echo "== $*" >&2; }

# is_current <stamp> <key>: whether the part behind the stamp was made from key.
is_current() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

# unpack_packages <folder> <package>...: downloads the packages with apt-get
# and unpacks them all into folder, made afresh; the caller writes
# <folder>.stamp when the folder is complete.
unpack_packages() {
  local root=$1 debs=$1.debs deb
  shift
  rm -rf "$root" "$root.stamp" "$debs"
  mkdir -p "$root" "$debs"
  # As root, apt-get download would otherwise warn that its sandbox user
  # cannot write the folder.
  (cd "$debs" && apt-get "${apt_options[@]}" -o APT::Sandbox::User=root -qq download "$@" >&2)
  for deb in "$debs"/*.deb; do
    dpkg -x "$deb" "$root"
  done
  rm -rf "$debs"
}

# write_wrappers <bin> <version> <command>: bin/pythonX.Y runs command (a
# line of shell ending in the interpreter, to which the arguments are
# appended; "$0" there is the wrapper).  The wrapper is what the interpreter
# sees as sys.executable, so that child interpreters run the same way.
# Beside it: python3, python and pyright, run by that interpreter.
write_wrappers() {
  local bin=$1 version=$2 command=$3
  mkdir -p "$bin"
  printf '#!/bin/sh\n%s "$@"\n' "$command" >"$bin/python$version"
  printf '#!/bin/sh\nexec "%s" -m pyright "$@"\n' "$bin/python$version" >"$bin/pyright"
  chmod +x "$bin/python$version" "$bin/pyright"
  ln -sf "python$version" "$bin/python3"
  ln -sf "python$version" "$bin/python"
}

# install_site <folder> <pip option>...: the test dependencies as wheels for
# the interpreter the options name, into folder (for PYTHONPATH).
install_site() {
  local site=$1
  shift
  is_current "$site.stamp" "$test_requirements $*" && return
  say "installing the test dependencies into $site"
  rm -rf "$site" "$site.stamp"
  # shellcheck disable=SC2086
  python3 -m pip install --quiet --disable-pip-version-check --target "$site" \
    --only-binary=:all: "$@" $test_requirements >&2
  echo "$test_requirements $*" >"$site.stamp"
}
