#!/bin/bash
# Retakes docs/desktop-dialog.png: velmora-patch's question as a double-click shows it, in
# zenity on a private X display, with the Japanese font of fonts-ipafont-gothic.
#   tools/desktop-screenshot.sh [build-dir]     (a native build; default build)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=$(cd "${1:-$repo/build}" && pwd)
mkdir -p "$repo/docs"
VELMORA_SCREENSHOT=$repo/docs/desktop-dialog.png "$repo/tests/terminal/desktop_e2e.sh" screenshot \
    "$build/app/terminal/velmora-patch" "$build/make-sample-archive" "$here"
echo "wrote $repo/docs/desktop-dialog.png"
