#!/usr/bin/env bash
# Installs the Debian 12 packages cmux-demo needs. As root it runs apt-get
# directly, otherwise through sudo.
#
#   scripts/install-deps.sh            what building and running the program needs
#   scripts/install-deps.sh --test     that and everything the tests use
#   scripts/install-deps.sh --compare  installs nothing: how many packages each
#                                      set would bring to this machine
set -euo pipefail

# Building and running: the compiler, CMake, Ninja, Qt, the icon tool,
# Python for the step that compiles the message catalogues into the
# programs, and a font for the window where the machine has none yet.
run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev
  libudev-dev  # which serial devices the machine has
  librsvg2-bin
  python3
  fonts-dejavu-core
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  clang-format  # the layout of the C++ files, checked by scripts/check-format.sh
  fonts-wine fonts-liberation
  xvfb xauth
  # The receive boxes read from outside as a screen reader does: the session
  # and accessibility buses, and a D-Bus client in Debian's Python.
  dbus-daemon at-spi2-core libglib2.0-bin python3-gi gir1.2-glib-2.0
  libxcb1-dev
  tshark  # reads the captures back in the tests: Wireshark's own 27.010 dissector
  valgrind  # the benchmarks count instructions with callgrind (and its client requests)
  dpkg-dev file lintian desktop-file-utils appstream mandoc man-db
  # The message catalogues kept up to date (scripts/update-po.sh), and the
  # Russian and English locales the tests run the programs under.
  gettext locales
  # The Windows program: cross compilers, GoogleTest's sources, the icon
  # tools, and Wine to run its tests (64-bit only: see tests/win32/run.sh).
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  googletest icoutils
  wine wine64
  # The virtual machine with real serial drivers and a 32-bit Wine
  # (tests/guest): its image is made from Debian's packages.
  qemu-system-x86 debootstrap e2fsprogs
)

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# How many packages apt would install for these on a fresh Debian 12 (no
# recommends, as below), and their size, installing nothing: apt is shown a system that has
# only what debootstrap puts there (the packages of priority "required", apt,
# and what they depend on), made from the archive's own lists.
would_install() {
  local dir
  dir=$(mktemp -d)
  : >"$dir/empty"
  apt-cache dumpavail >"$dir/available"
  awk -v RS= '/\nPriority: required/ {split($0, l, "\n"); sub("Package: ", "", l[1]); print l[1]}' "$dir/available" |
    xargs apt-get -o Dir::State::status="$dir/empty" install --simulate --no-install-recommends apt 2>/dev/null |
    awk '/^Inst /{print $2}' >"$dir/base"
  awk -v ORS='\n\n' -v base="$dir/base" '
    BEGIN { while ((getline p < base) > 0) want[p] = 1; RS = "" }
    { split($0, l, "\n"); p = l[1]; sub("Package: ", "", p)
      if (p in want && !(p in seen)) { seen[p] = 1; sub("\n", "\nStatus: install ok installed\n"); print } }
  ' "$dir/available" >"$dir/status"
  # Each package to fetch is a line "'URI' file size checksum"; the cache
  # this machine has is set aside, so that all are counted.
  mkdir -p "$dir/archives/partial"
  apt-get -o Dir::State::status="$dir/status" -o Dir::Cache::archives="$dir/archives" \
    install --print-uris -qq --no-install-recommends "$@" 2>/dev/null |
    awk '/^'"'"'/{n++; bytes+=$3} END{printf "%d packages, %.0f MiB to download", n, bytes/1048576}'
  rm -rf "$dir"
}

case "${1:-}" in
  "") packages=("${run_packages[@]}") ;;
  --test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  --compare)
    echo "run set (scripts/run.sh): $(would_install "${run_packages[@]}") on a fresh Debian 12"
    echo "test set (scripts/test.sh): $(would_install "${run_packages[@]}" "${test_packages[@]}") on a fresh Debian 12"
    exit 0 ;;
  *) echo "usage: $0 [--test | --compare]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
mapfile -t absent < <(missing "${packages[@]}")
if [ ${#absent[@]} -gt 0 ]; then
  # Non-interactive: tshark's question whether non-root users may capture
  # takes its default (no), which the tests do not need.
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${absent[@]}"
fi

# The tests run the programs under a Russian and an English locale.
if [ "${1:-}" = --test ]; then
  wanted=()
  for l in ru_RU.UTF-8 en_US.UTF-8; do
    locale -a | grep -qix "$(echo "$l" | sed 's/UTF-8/utf8/')" || wanted+=("$l")
  done
  if [ ${#wanted[@]} -gt 0 ]; then
    for l in "${wanted[@]}"; do
      "${as_root[@]}" sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
    done
    "${as_root[@]}" locale-gen >/dev/null
  fi
fi
