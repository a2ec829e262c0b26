#!/usr/bin/env bash
# The native program's update of a sample archive, for the Windows test that must leave the
# same bytes: writes input.pak and patched.pak into OUT_DIR. Builds the native program, and
# the tests' model of the update (expected-update), in NATIVE_BUILD when they are not there
# yet. The two programs are compared with each other on purpose (one core, two compilers,
# runtimes and platform layers); the native program's update must also be the model's, so
# that two programs wrong in the same way cannot pass.
#   native_reference.sh SOURCE_DIR NATIVE_BUILD OUT_DIR
set -euo pipefail
source=$1 build=$2 out=$3
if [ ! -x "$build/app/terminal/velmora-patch" ] || [ ! -x "$build/make-sample-archive" ] ||
   [ ! -x "$build/tests/expected-update" ]; then
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target velmora-patch make-sample-archive expected-update >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$source/tools/make-prefix.sh" "$work/prefix" win64 'C:\Game' "$build/make-sample-archive" 500 3000000
mkdir -p "$out"
cp "$work/prefix/drive_c/Game/Data/Data09.pak" "$out/input.pak"
"$build/tests/expected-update" "$out/input.pak" "$work/expected.pak" ||
  { echo "native_reference.sh: the model of the update refuses the sample archive" >&2; exit 1; }
printf '\n\n' | WINEPREFIX=$work/prefix "$build/app/terminal/velmora-patch" >/dev/null
cmp -s "$work/prefix/drive_c/Game/Data/Data09.pak" "$work/expected.pak" ||
  { echo "native_reference.sh: the native program's update is not the model's" >&2; exit 1; }
cp "$work/prefix/drive_c/Game/Data/Data09.pak" "$out/patched.pak"
