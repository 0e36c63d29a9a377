#!/usr/bin/env bash
# Builds cmux-demo and starts it. With no options it puts the built-in
# simulated modem on COM1; any options go to the program instead, e.g.
#   scripts/run.sh --com1 /dev/ttyUSB0
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset default >/dev/null
cmake --build "$here/build" --target cmux-demo cmux-modem-sim
if [ $# -eq 0 ]; then set -- --simulate; fi
exec "$here/build/window/cmux-demo" "$@"
