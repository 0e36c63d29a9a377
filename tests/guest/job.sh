#!/bin/bash
# The checks inside the guest (tests/guest/run.sh puts this in the shared
# folder as /mnt/job, with the programs under /mnt/bin and the simulated
# modems' logs beside it). Ports, each a real driver of the guest with a
# simulated modem on the host behind it:
#   /dev/ttyS0    16550 UART   Wine's COM1
#   /dev/ttyS1    16550 UART   the Linux program's session and exclusive use
#   /dev/ttyS3    16550 UART   a modem that answers at 9600 bit/s only
#   /dev/ttyUSB0  FTDI USB serial adapter, unplugged and plugged in by the host
# Programs run from the guest's own disk: a 32-bit program started from the
# shared folder crashes in Wine's start-up code.
set -uo pipefail
. /mnt/env
export CMUX_WAIT_SCALE QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=/tmp/runtime-root
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
bin=/var/tmp/bin
rm -rf "$bin" && cp -a /mnt/bin "$bin"
failed=()
check() {  # title, command...
  local title=$1 start=$SECONDS
  shift
  echo
  echo "=== $title"
  if "$@"; then
    echo "=== passed in $((SECONDS - start)) s: $title"
  else
    echo "=== FAILED after $((SECONDS - start)) s: $title"
    failed+=("$title")
  fi
}
size() { stat -c %s "$1"; }

echo "guest: $(uname -srm); $(/usr/lib/wine/wine --version) 32-bit, $(/usr/lib/wine/wine64 --version) 64-bit"
for d in /dev/ttyS0 /dev/ttyS1 /dev/ttyS3 /dev/ttyUSB0; do
  echo "guest: $d: $(readlink -f "/sys/class/tty/${d#/dev/}/device/driver" | xargs -r basename)"
done
ls -l /dev/serial/by-id/ /dev/serial/by-path/ 2>&1 | sed 's/^/guest: /'

# ---- what reaches the modem side ---------------------------------------------------
# QEMU hands what the guest's 8250 driver sets on the line to the host's
# terminal, and the modem's log notes it ("# line ...") when the next octet
# comes. A pseudo-terminal keeps the speed and the stop bits but always has 8
# data bits and no parity (Linux's pty driver), so those two stop there.
framing() {
  local settings want got rc=0
  for settings in "9600 cs8 -parenb -cstopb:9600 bit/s 8N1" "4800 cs7 parenb -parodd -cstopb:4800 bit/s 8N1" \
                   "38400 cs8 parenb parodd cstopb:38400 bit/s 8N2" "110 cs5 -parenb cstopb:110 bit/s 8N2" \
                   "115200 cs8 -parenb -cstopb:115200 bit/s 8N1"; do
    want=${settings#*:}
    # shellcheck disable=SC2086
    stty -F /dev/ttyS3 ${settings%%:*} raw -echo
    printf 'x' >/dev/ttyS3
    for _ in $(seq $((20 * CMUX_WAIT_SCALE))); do
      got=$(grep '^# line ' /mnt/speed.log | tail -n 1)
      [ "${got#\# line }" = "$want" ] && break
      sleep 0.5
    done
    echo "stty ${settings%%:*} on /dev/ttyS3 -> the modem side: ${got#\# line }"
    [ "${got#\# line }" = "$want" ] || { echo "FAIL: expected $want"; rc=1; }
  done
  stty -F /dev/ttyS3 9600 cs8 -parenb -cstopb
  return $rc
}
check "What the guest's UART driver sets reaches the modem side (speed and stop bits)" framing

# ---- the Linux program ---------------------------------------------------------
check "Linux program on a UART (/dev/ttyS1, 8250): a whole operator session" \
  "$bin/guest_session" session /dev/ttyS1 /mnt/uart1.log
check "Linux program on a UART (/dev/ttyS3): Find at each of the 13 speeds, the modem at 9600 only" \
  "$bin/guest_session" speeds /dev/ttyS3 /mnt/speed.log 9600

# The adapter by a name that survives unplugging: udev's by-id link.
usb=$(ls /dev/serial/by-id/usb-* 2>/dev/null | head -n 1)
echo "guest: the adapter's stable name: ${usb:-none}"
others=(/mnt/uart0.log /mnt/uart1.log /mnt/speed.log)
before=$(for f in "${others[@]}"; do size "$f"; done)
check "Linux program on a USB serial adapter ($usb, ftdi_sio): a whole operator session" \
  "$bin/guest_session" session "$usb" /mnt/usb.log
check "USB serial adapter unplugged in the middle of traffic and plugged in again" \
  "$bin/guest_session" unplug "$usb" /mnt
check "No device named: COM1 is the USB adapter, a UART a later COM; Find finds the modem; unplugged and plugged in again, opening the list maps it again" \
  "$bin/guest_session" discover - /mnt
nothing_elsewhere() {
  local after
  after=$(for f in "${others[@]}"; do size "$f"; done)
  if [ "$before" = "$after" ]; then
    echo "ok: the modems on the UARTs got nothing while the adapter was used, pulled and put back"
  else
    echo "FAIL: a modem on a UART got octets meant for the adapter"; return 1
  fi
}
check "Nothing written to another device during the USB checks" nothing_elsewhere
check "Exclusive use of a real device (/dev/ttyS1): a second program is refused" \
  "$bin/guest_session" exclusive /dev/ttyS1

# ---- beside the desktop's modem manager --------------------------------------------
# ModemManager on a system bus of the guest's own, for these checks only: a
# udev rule makes the adapter a modem candidate (ModemManager's strict filter
# takes what a rule marks), the simulated modem answers its probing, and once
# enabled ModemManager keeps the port open and polls the modem, as on a
# desktop. Everything is stopped again after them.
mm_rule=/etc/udev/rules.d/70-cmux-modem-candidate.rules
mm_pids=()
mm_modem() {  # waits until ModemManager lists a modem on the adapter
  for _ in $(seq $((60 * CMUX_WAIT_SCALE))); do
    mmcli -L 2>/dev/null | grep -q /Modem/ && mmcli -m any 2>/dev/null | grep -q "ports: .*ttyUSB0" && return 0
    sleep 1
  done
  echo "FAIL: ModemManager lists no modem on the adapter"; mmcli -L; return 1
}
mm_enable() {  # enabled, it keeps the port open
  mm_modem || return 1
  mmcli -m any --enable || return 1
  mmcli -L | sed 's/^/  mmcli -L: /'
  for _ in $(seq $((30 * CMUX_WAIT_SCALE))); do
    ls -l "/proc/$(pidof ModemManager)/fd" 2>/dev/null | grep -q /dev/ttyUSB0 && {
      echo "ok: ModemManager holds /dev/ttyUSB0 open"; return 0; }
    sleep 1
  done
  echo "FAIL: ModemManager does not hold /dev/ttyUSB0"; return 1
}
mm_start() {
  mkdir -p /run/dbus
  dbus-uuidgen --ensure
  dbus-daemon --system --fork --print-pid >/var/tmp/dbus.pid || return 1
  /usr/lib/polkit-1/polkitd --no-debug >/var/tmp/polkit.log 2>&1 &
  mm_pids+=($!)
  echo 'SUBSYSTEM=="tty", ENV{ID_SERIAL_SHORT}=="CMUX0001", ENV{ID_MM_DEVICE_PROCESS}="1"' >"$mm_rule"
  udevadm control --reload
  udevadm trigger --action=change --subsystem-match=tty
  udevadm settle
  udevadm info -q property /dev/ttyUSB0 | grep ^ID_MM_ | sed 's/^/  udev: /'
  /usr/sbin/ModemManager --debug --log-level=DEBUG >/var/tmp/mm.log 2>&1 &
  mm_pids+=($!)
  mm_enable
}
mm_back() {  # after the program let go: ModemManager probes the adapter again
  mm_modem || return 1
  echo "ok: the modem is back under ModemManager: $(mmcli -L | grep /Modem/ | xargs)"
}
mm_session() {
  "$bin/guest_session" beside-mm "$usb" /mnt/usb.log && mm_back
}
mm_killed() {
  local pid rc=0
  mm_enable || return 1
  "$bin/guest_session" mm-hold "$usb" >/var/tmp/mm-hold.log 2>&1 &
  pid=$!
  for _ in $(seq $((60 * CMUX_WAIT_SCALE))); do grep -q '^holding' /var/tmp/mm-hold.log && break; sleep 1; done
  sed 's/^/  /' /var/tmp/mm-hold.log
  grep -q '^holding' /var/tmp/mm-hold.log || { echo "FAIL: the program did not find the modem"; rc=1; }
  if mmcli -L 2>&1 | grep -q /Modem/; then echo "FAIL: ModemManager still lists the modem"; rc=1
  else echo "ok: while the program holds the port, ModemManager lists no modem"; fi
  kill -9 "$pid"; wait "$pid" 2>/dev/null
  echo "killed the program (SIGKILL)"
  mm_back || rc=1
  return $rc
}
mm_leave() {
  mm_enable && "$bin/guest_session" mm-leave "$usb"
}
mm_stop() {
  for p in "${mm_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${mm_pids[@]}"; do wait "$p" 2>/dev/null; done
  kill "$(cat /var/tmp/dbus.pid)" 2>/dev/null
  rm -f "$mm_rule"
  udevadm control --reload
  udevadm trigger --action=change --subsystem-match=tty
  udevadm settle
}
if check "ModemManager takes the USB adapter (a udev rule tags it; the simulated modem answers its probing)" mm_start; then
  check "Linux program beside ModemManager: let go for a whole session on its port, given back on release" mm_session
  check "Linux program beside ModemManager, killed while it holds the port: ModemManager takes the modem back" mm_killed
  check "Linux program with --leave-modem-manager: ModemManager takes the modem's answers, the box names it" mm_leave
fi
grep -c -- '-->' /var/tmp/mm.log 2>/dev/null | sed 's/^/guest: commands ModemManager sent in all: /'
mm_stop

# ---- the Windows programs --------------------------------------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
check "32-bit Windows program under the 32-bit Wine: its suites and a whole session on COM ports mapped to pseudo-terminals" \
  env CMUX_WINE_ONLY_32=1 CMUX_WINE_PREFIX=/opt/wine \
  "$bin/repo/tests/win32/run.sh" "$bin/x86_64" "$bin/i686" "$bin/cmux-modem-sim"

Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
on_uart() {  # build folder: a whole session with Wine's COM1 on /dev/ttyS0
  local dir=$1 start rc=0
  export WINEPREFIX=/opt/wine DISPLAY=:7
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d /dev/ttyS0 /f >/dev/null 2>&1
  wineserver -w
  start=$(size /mnt/uart0.log)
  wine "$dir/tests/win32/cmux_session.exe" "$dir/cmux-demo.exe" || rc=1
  wineserver -k 2>/dev/null
  tail -c +$((start + 1)) /mnt/uart0.log >/var/tmp/uart0-session.log
  python3 "$bin/repo/tests/win32/check_session_log.py" /var/tmp/uart0-session.log || rc=1
  return $rc
}
check "32-bit Windows program under the 32-bit Wine on the guest's UART (COM1 = /dev/ttyS0, 8250)" on_uart "$bin/i686"
check "64-bit Windows program under Wine on the guest's UART (COM1 = /dev/ttyS0, 8250)" on_uart "$bin/x86_64"
kill $xvfb

echo
if [ ${#failed[@]} -eq 0 ]; then
  echo "guest: every check passed"
else
  printf 'guest: FAILED: %s\n' "${failed[@]}"
  exit 1
fi
