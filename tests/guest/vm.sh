# Starts and stops the guest; sourced by image.sh and run.sh.
#   guest_boot IMAGE RUN [--writable] [QEMU-OPTION...]
#       boots IMAGE (a folder from image.sh) in the background; RUN is a folder
#       of this boot: RUN/share is shared with the guest (the job it runs, its
#       log and exit status), RUN/console.log its console, RUN/monitor.sock
#       QEMU's monitor. The disk is written only with --writable; otherwise
#       the boot's writes are thrown away with it.
#   guest_wait RUN SECONDS   waits until the job has ended; on a time-out or
#                            a guest that stopped without ending its job,
#                            prints the console's last lines and fails
#   guest_alive RUN ELAPSED SECONDS  the same test once, for a caller's own loop
#   guest_monitor RUN COMMAND   one command to QEMU's monitor, its answer printed
#   guest_stop RUN           ends QEMU (a guest whose job ended powers itself off)
# Software emulation only (TCG): the machines this runs on offer no usable
# KVM. QEMU 7.2's TCG with SMAP faults every return to 32-bit user mode,
# hence -smap.

guest_boot() {
  local image=$1 run=$2 snapshot=on
  shift 2
  if [ "${1:-}" = --writable ]; then snapshot=off; shift; fi
  mkdir -p "$run/share"
  rm -f "$run/share/rc" "$run/console.log"
  qemu-system-x86_64 -accel tcg -cpu max,-smap -smp 2 -m 2048 \
    -nodefaults -display none -vga none -no-reboot \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS2,115200 init=/sbin/cmux-guest-init panic=-1 net.ifnames=0" \
    -drive "file=$image/disk.img,format=raw,if=virtio,snapshot=$snapshot" \
    -virtfs "local,path=$run/share,mount_tag=share,security_model=none,id=share" \
    -chardev "file,id=console,path=$run/console.log" -device isa-serial,chardev=console,index=2 \
    -monitor "unix:$run/monitor.sock,server=on,wait=off" \
    -pidfile "$run/qemu.pid" -daemonize "$@"
}

guest_wait() {
  local run=$1 seconds=$2 start=$SECONDS
  while [ ! -f "$run/share/rc" ]; do
    guest_alive "$run" $((SECONDS - start)) "$seconds" || return 1
    sleep 2
  done
}

# guest_alive RUN ELAPSED SECONDS: fails, with the console's last lines, when
# the guest has stopped or its time is up.
guest_alive() {
  local run=$1 elapsed=$2 seconds=$3
  if ! guest_running "$run"; then
    echo "FAIL: the guest stopped before its job ended; its console's last lines:"
  elif ((elapsed > seconds)); then
    echo "FAIL: the guest's job did not end in $seconds s; its console's last lines:"
  else
    return 0
  fi
  tail -n 40 "$run/console.log" 2>/dev/null | sed 's/^/  console: /'
  return 1
}

guest_running() { [ -f "$1/qemu.pid" ] && kill -0 "$(cat "$1/qemu.pid")" 2>/dev/null; }

guest_monitor() {
  python3 - "$1/monitor.sock" "$2" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(30)
def until_prompt():
    out = b""
    while not out.endswith(b"(qemu) "):
        out += s.recv(4096)
    return out.decode(errors="replace")
until_prompt()
s.sendall(sys.argv[2].encode() + b"\n")
# The monitor echoes the command line with its editing; the answer follows.
print(" ".join(until_prompt().replace("(qemu) ", "").split("\r\n")[1:]).strip() or "done")
PY
}

guest_stop() {
  local run=$1 pid
  [ -f "$run/qemu.pid" ] || return 0
  pid=$(cat "$run/qemu.pid")
  # A guest whose job has ended is powering itself off: let it.
  if [ -f "$run/share/rc" ]; then
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
  fi
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 10); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$run/qemu.pid"
}
