#!/usr/bin/env bash
# Builds everything and runs every test: the native build (core, POSIX and Wine-prefix
# layers, the terminal program) and the Windows build under Wine in a headless X server.
# Then the reliability campaigns, each bounded: the native suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer, every fuzz target for a minute, real SIGKILLs of both
# programs during updates of a 256 MiB archive, two copies of each started at once on it, and
# SIGINT, SIGTERM and SIGHUP sent to the native one. VELMORA_QUICK=1 leaves the campaigns out
# (a developer's run; CI runs them all). The full run ends with the release build
# (tools/release.sh), which VELMORA_QUICK=1 also skips.
# Installs what it needs with apt when run as root on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

source tools/common.sh
ensure_packages cmake g++ make libgtest-dev libgmock-dev googletest libyaml-dev util-linux \
                g++-mingw-w64-x86-64 wine64 xvfb fonts-ipafont-gothic locales imagemagick \
                clang-14 libclang-rt-14-dev groff-base strace \
                osslsigncode openssl  # the last two for tools/release.sh

echo "== native build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
campaigns=1
[ "${VELMORA_QUICK:-}" = 1 ] && campaigns=
if [ -n "$campaigns" ]; then
  echo "== native tests under ASan and UBSan"
  tools/sanitize.sh
  echo "== fuzzing"
  tools/fuzz.sh "${VELMORA_FUZZ_SECONDS:-60}"
  echo "== kill campaign, native program"
  VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    tools/kill-campaign.sh 50 $((256 * 1024 * 1024))
  echo "== race campaign, native program"
  VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    tools/race-campaign.sh 20 $((256 * 1024 * 1024))
  echo "== signal campaign, native program"
  VELMORA_PATCH=$root/build/app/terminal/velmora-patch VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive \
    tools/signal-campaign.sh 50 $((256 * 1024 * 1024))
fi

echo "== Windows build, tests under Wine"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$jobs"
# A fixture of these tests has the native program (built above) patch a sample archive, which
# the Windows program must then patch to the same bytes.
tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure
if [ -n "$campaigns" ]; then
  echo "== kill campaign, Windows program under Wine"
  VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive tools/kill-campaign.sh --windows 15 $((256 * 1024 * 1024))
  echo "== race campaign, Windows program under Wine"
  VELMORA_SAMPLE_TOOL=$root/build/make-sample-archive tools/race-campaign.sh --windows 8 $((256 * 1024 * 1024))
fi
if [ -n "$campaigns" ]; then
  echo "== release: both programs built twice from the commit and compared, into dist/"
  tools/release.sh
fi
