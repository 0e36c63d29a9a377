#!/usr/bin/env bash
# Runs a command as a program runs on a desktop with a screen reader: a
# session bus, the desktop's accessibility bus and its registry, an X
# display, and Qt on xcb, so that the toolkit's accessibility is on and
# tools outside the program can read it.
#   with-a11y-bus.sh COMMAND [ARG...]
set -euo pipefail
if [ -z "${CMUX_A11Y_INSIDE:-}" ]; then
  export CMUX_A11Y_INSIDE=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$@"
