#!/bin/bash
# Retakes docs/dialog.png and docs/success.png: the end-to-end test's first run of the
# program, under Wine at the Japanese code page, with the screen captured around the dialog
# and around the dialog with its success box.
#   tools/wine-screenshots.sh [build-dir]     (a cross build; default build-win)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=$(cd "${1:-$repo/build-win}" && pwd)
shots=$(mktemp -d "${TMPDIR:-/tmp}/velmora-shots.XXXXXX")
trap 'rm -rf "$shots"' EXIT

"$here/with-wine-env.sh" env VELMORA_WINE_LOCALE=ja \
    VELMORA_SCREENSHOT_DIR="Z:$(printf '%s' "$shots" | tr / '\\')" \
    "$here/wine-run.sh" "$build/tests/windows/patch_run_tests.exe" \
    --gtest_filter=PatchRun.RewritesTheArchiveOnceThenReportsTheUpdateMade

mkdir -p "$repo/docs"
for name in dialog success; do
    # No time stamps: an unchanged picture gives an unchanged file.
    convert "$shots/$name.bmp" -strip -define png:exclude-chunks=date,time "$repo/docs/$name.png"
done
echo "wrote $repo/docs/dialog.png and $repo/docs/success.png"
