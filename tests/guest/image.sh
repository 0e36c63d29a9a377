#!/usr/bin/env bash
# Builds the guest's disk image once and prints the folder that holds it:
#   tests/guest/image.sh            -> $CMUX_GUEST_CACHE/<key>/{disk.img,vmlinuz,initrd.img}
# The guest is Debian 12 amd64 with its own kernel (which runs 32-bit code,
# unlike the machines the tests normally run on), the Qt runtime for the
# Linux program, and Wine 32- and 64-bit with a prefix already made: its
# first wineboot takes minutes under software emulation, so it is done here,
# once, in the guest itself. The key is a hash of this recipe, the guest's
# init and the provisioning job: an image is rebuilt only when they change.
# Everything comes from Debian's packages (debootstrap, apt); nothing is
# kept inside the checkout.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${CMUX_GUEST_CACHE:-/var/cache/cmux-demo-guest}
mirror=${CMUX_GUEST_MIRROR:-http://deb.debian.org/debian}
key=$(cat "$here/image.sh" "$here/init.sh" "$here/provision.sh" | sha256sum | cut -c1-16)
dir=$cache/$key
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9  # two runs at once build it once
if [ -f "$dir/ready" ]; then touch "$dir/ready"; echo "$dir"; exit 0; fi

# Packages of the guest. The 32-bit Wine is unpacked here, but its i386
# maintainer scripts cannot run on a build machine without 32-bit support:
# the guest finishes them on its first boot (provision.sh).
packages=(
  linux-image-amd64 udev kmod procps
  libqt6widgets6 libqt6test6 qt6-qpa-plugins fonts-dejavu-core
  xvfb xauth
  wine wine64 fonts-wine fonts-liberation  # the fonts the host's Wine draws the window with
  python3 tshark  # the Windows session's checks read its log and captures
  dbus polkitd modemmanager libqt6dbus6  # the desktop's modem manager, started only by the checks on it
)

work=$(mktemp -d "$cache/build.XXXXXX")
run=
root=$work/root
mounted=()
cleanup() {
  if [ -n "${run:-}" ] && declare -F guest_stop >/dev/null; then guest_stop "$run"; fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP  # the clean-up also when stopped from outside
log=$work/build.log
step() { echo "guest image: $*" >&2; }
fail() { echo "guest image: FAIL: $*" >&2; tail -n 30 "$log" >&2; exit 1; }

step "debootstrap bookworm into $root"
debootstrap --variant=minbase --arch=amd64 bookworm "$root" "$mirror" >>"$log" 2>&1 || fail "debootstrap"
for m in proc sys dev dev/pts; do
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
SOURCES
echo guest >"$root/etc/hostname"
# No services and no questions while installing into the tree.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }
in_root dpkg --add-architecture i386
step "packages (amd64)"
in_root apt-get update -qq >>"$log" 2>&1 || fail "apt-get update"
in_root apt-get install -y -qq --no-install-recommends "${packages[@]}" >>"$log" 2>&1 || fail "apt-get install"
step "packages (i386: the 32-bit Wine), finished in the guest"
in_root apt-get install -y -qq --no-install-recommends --download-only wine32:i386 >>"$log" 2>&1 || fail "download wine32"
in_root apt-get install -y -qq --no-install-recommends wine32:i386 >>"$log" 2>&1 || true
rm -f "$root/usr/sbin/policy-rc.d"
install -m 755 "$here/init.sh" "$root/sbin/cmux-guest-init"
cp -L "$root/vmlinuz" "$work/vmlinuz"
cp -L "$root/initrd.img" "$work/initrd.img"
for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}"; done
mounted=()

step "disk image"
size_mb=$(( $(du -sm "$root" | cut -f1) + 1536 ))
mkfs.ext4 -q -L guest -d "$root" "$work/disk.img" "${size_mb}M" >>"$log" 2>&1 || fail "mkfs.ext4"
rm -rf "$root"

step "first boot: finish the 32-bit packages, make the Wine prefix (minutes under emulation)"
run=$work/run
mkdir -p "$run/share"
cp "$here/provision.sh" "$run/share/job"
# shellcheck source=tests/guest/vm.sh
. "$here/vm.sh"
guest_boot "$work" "$run" --writable || fail "QEMU did not start"
if ! guest_wait "$run" $((2400 * ${CMUX_WAIT_SCALE:-1})); then guest_stop "$run"; fail "provisioning did not finish"; fi
guest_stop "$run"
if [ "$(cat "$run/share/rc")" != 0 ]; then tail -n 40 "$run/share/log" >&2; fail "provisioning failed"; fi
rm -rf "$run"
run=
touch "$work/ready"
mv "$work" "$dir"
trap - EXIT
# Images of other recipes (a few GB each) go once unused for a day: branches
# of different recipes are tested side by side and must not evict each other.
for old in "$cache"/*/ready; do
  [ "$old" = "$dir/ready" ] || [ -z "$(find "$old" -mmin +1440)" ] || rm -rf "$(dirname "$old")"
done
echo "$dir"
