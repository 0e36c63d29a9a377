#!/usr/bin/env bash
# The program on real serial drivers, and the 32-bit Windows program on a
# system that runs 32-bit code, in a virtual machine:
#   tests/guest/run.sh BUILD BUILD-WINDOWS
#     BUILD          the Linux build folder (guest_session, cmux-modem-sim)
#     BUILD-WINDOWS  the folder of the mingw builds (x86_64/, i686/)
# The guest (tests/guest/image.sh; made once into a cache folder) gets three
# 16550 UARTs and an FTDI USB serial adapter from QEMU, each backed by a
# simulated modem on a pseudo-terminal here on the host: what the guest's
# driver sets on its line (speed, data bits, parity, stop bits) reaches the
# modem's pseudo-terminal, and the modem answers only at its speed when told
# so. The checks run inside the guest (tests/guest/job.sh); this side starts
# the modems, boots the guest, pulls the adapter out and puts it back when the
# guest asks, and fails on a guest that does not boot or finish in time with
# its console's last lines. CMUX_WAIT_SCALE (default 3) stretches every wait.
set -euo pipefail
build=$(cd "$1" && pwd)
build_windows=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
guest=$here/tests/guest
. "$guest/vm.sh"
export CMUX_WAIT_SCALE=${CMUX_WAIT_SCALE:-3}
timeout=$((${CMUX_GUEST_TIMEOUT:-600} * CMUX_WAIT_SCALE))

image=$("$guest/image.sh")
echo "== the guest's image: $image"

run=$(mktemp -d /tmp/cmux-guest.XXXXXX)
share=$run/share
pids=()
cleanup() {
  guest_stop "$run"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP  # the clean-up also when stopped from outside

# What the guest runs, copied: it may not start programs from the shared folder.
mkdir -p "$share/bin/repo/tests/win32"
cp "$build/tests/guest/guest_session" "$build/sim/cmux-modem-sim" "$share/bin/"
cp "$here/tests/win32/run.sh" "$here"/tests/win32/check_session_*.py "$share/bin/repo/tests/win32/"
for arch in x86_64 i686; do
  mkdir -p "$share/bin/$arch/tests/win32"
  cp "$build_windows/$arch/cmux-demo.exe" "$share/bin/$arch/"
  cp "$build_windows/$arch"/tests/win32/*.exe "$share/bin/$arch/tests/win32/"
done
cp "$guest/job.sh" "$share/job"
echo "CMUX_WAIT_SCALE=$CMUX_WAIT_SCALE" >"$share/env"

start_modem() {  # name, options...: a simulated modem at $run/NAME, its log in the share
  local name=$1
  shift
  "$build/sim/cmux-modem-sim" --link "$run/$name" --log "$share/$name.log" "$@" >/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -e "$run/$name" ] && return 0; sleep 0.1; done
  echo "FAIL: the simulated modem $name did not start"
  return 1
}
start_modem uart0
start_modem uart1
start_modem speed --baud 9600
start_modem usb

serial() { echo "-chardev serial,path=$run/$1,id=$1"; }
# The adapter goes back into the same USB socket, with the serial number a
# real one carries (QEMU's default names the socket): its by-id name stays.
adapter=usb-serial,chardev=usb,id=adapter,bus=xhci.0,port=1,serial=CMUX0001
# shellcheck disable=SC2046
guest_boot "$image" "$run" \
  $(serial uart0) -device isa-serial,chardev=uart0,index=0 \
  $(serial uart1) -device isa-serial,chardev=uart1,index=1 \
  $(serial speed) -device isa-serial,chardev=speed,index=3 \
  -device qemu-xhci,id=xhci \
  $(serial usb) -device "$adapter"
echo "== the guest is booting; its checks follow (guest time runs slow under emulation)"
tail -n +1 -F "$share/log" 2>/dev/null &
pids+=($!)

# The adapter is pulled out and put back when the guest asks.
start=$SECONDS
while [ ! -f "$share/rc" ]; do
  if [ -f "$share/unplug" ]; then
    rm -f "$share/unplug"
    echo "host: unplugging the USB serial adapter: $(guest_monitor "$run" 'device_del adapter')"
  fi
  if [ -f "$share/replug" ]; then
    rm -f "$share/replug"
    echo "host: plugging it in again: $(guest_monitor "$run" "device_add $adapter")"
    touch "$share/replugged"
  fi
  guest_alive "$run" $((SECONDS - start)) "$timeout" || exit 1
  sleep 1
done
guest_stop "$run"
sleep 1
echo "== the guest's checks took $((SECONDS - start)) s including its boot"
[ "$(cat "$share/rc")" = 0 ]
