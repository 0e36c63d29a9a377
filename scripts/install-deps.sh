#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and its tests need.
# As root it runs apt-get directly, otherwise through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev
  libudev-dev  # which serial devices the machine has
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core fonts-wine fonts-liberation
  xvfb xauth
  # The receive boxes read from outside as a screen reader does: the session
  # and accessibility buses, and a D-Bus client in Debian's Python.
  dbus-daemon at-spi2-core libglib2.0-bin python3-gi gir1.2-glib-2.0
  libxcb1-dev python3
  tshark  # reads the captures back in the tests: Wireshark's own 27.010 dissector
  librsvg2-bin
  valgrind  # the benchmarks count instructions with callgrind (and its client requests)
  dpkg-dev file lintian desktop-file-utils appstream mandoc man-db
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

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
# Non-interactive: tshark's question whether non-root users may capture
# takes its default (no), which the tests do not need.
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
