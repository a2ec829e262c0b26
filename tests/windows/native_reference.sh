#!/usr/bin/env bash
# The native program's update of a sample archive, for the Windows test that must leave the
# same bytes: writes input.pak and patched.pak into OUT_DIR. Builds the native program in
# NATIVE_BUILD when it is not there yet.
#   native_reference.sh SOURCE_DIR NATIVE_BUILD OUT_DIR
set -euo pipefail
source=$1 build=$2 out=$3
if [ ! -x "$build/app/terminal/velmora-patch" ] || [ ! -x "$build/make-sample-archive" ]; then
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target velmora-patch make-sample-archive >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source/tools/make-prefix.sh" "$work/prefix" win64 'C:\Game' "$build/make-sample-archive" 500 3000000
mkdir -p "$out"
cp "$work/prefix/drive_c/Game/Data/Data09.pak" "$out/input.pak"
printf '\n\n' | WINEPREFIX=$work/prefix "$build/app/terminal/velmora-patch" >/dev/null
cp "$work/prefix/drive_c/Game/Data/Data09.pak" "$out/patched.pak"
