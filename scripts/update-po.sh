#!/usr/bin/env bash
# Gathers the programs' Tr texts from the sources into their catalogues
# (po/<program>/*.po): new texts come in untranslated, texts gone from the
# sources become obsolete. Translate the new ones, then build as usual.
#   scripts/update-po.sh [PROGRAM...]     (default: every program under po/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$here/scripts/catalogue.py" update "$@"
