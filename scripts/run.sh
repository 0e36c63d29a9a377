#!/usr/bin/env bash
# Builds cmux-demo and starts it. With no options it puts the built-in
# simulated modem on COM1; any options go to the program instead, e.g.
#   scripts/run.sh --com1 /dev/ttyUSB0
# It installs and builds only what the programs need (no tests).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset run >/dev/null
cmake --build "$here/build-run" --target cmux-demo cmux-modem-sim
if [ $# -eq 0 ]; then set -- --simulate; fi
exec "$here/build-run/window/cmux-demo" "$@"
