#!/usr/bin/env bash
# Builds the native program, installs a throwaway copy of the game in a temporary Wine prefix
# and runs the patcher on it twice: the first run updates the archive, the second finds it
# updated. On a terminal you answer the dialog yourself (Enter runs, Escape cancels).
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/common.sh
ensure_packages cmake g++ make libgtest-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target velmora-patch make-sample-archive >/dev/null

prefix=$(mktemp -d /tmp/velmora-demo.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
tools/make-prefix.sh "$prefix" win64 'C:\Games\Velmora' build/make-sample-archive
archive="$prefix/drive_c/Games/Velmora/Data/Data09.pak"
echo "Demo prefix: $prefix"
echo "Archive before: $(stat -c %s "$archive") bytes"

run() {
  if [ -t 0 ]; then
    WINEPREFIX=$prefix build/app/terminal/velmora-patch
  else
    printf '\n\n' | WINEPREFIX=$prefix build/app/terminal/velmora-patch
  fi
}
status=0; run || status=$?
echo "Exit status: $status; archive after: $(stat -c %s "$archive") bytes"
echo
echo "Second run:"
status=0; run || status=$?
echo "Exit status: $status"
