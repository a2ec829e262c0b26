#!/usr/bin/env bash
# The native program against a prefix that Wine itself made (wineboot) and a game that Wine
# itself registered (wine reg add), as a player has them: among others straight after the
# registration, while the prefix's server still holds the value unsaved.
#   wine_e2e.sh setup|cleanup|CASE DIR PROGRAM SAMPLE_TOOL
# setup makes DIR/prefix once (about 16 s); the cases reuse it, one at a time. Exits 77
# (skipped) where Wine is not installed or its 64-bit loader does not start.
set -euo pipefail
step=$1 dir=$2 program=${3:-} sample=${4:-}
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/common.sh"

wine_dir=${VELMORA_WINE_DIR:-/usr/lib/wine}
wine_loader=$wine_dir/wine64 wineserver=$wine_dir/wineserver
[ -x "$wine_loader" ] && [ -x "$wineserver" ] || { echo "no Wine in $wine_dir: skipped"; exit 77; }
said=$("$wine_loader" --version 2>&1) || { echo "SKIPPED: $wine_loader does not start here: $said"; exit 77; }

export WINEPREFIX=$dir/prefix
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
unset WINEARCH WINE

key='HKLM\Software\Quarvane\Velmora\1.00.000'
growth=145358
made='アップデートは正常に終了しました。'
work=

# Without address randomization: a randomized heap can take the page Wine needs at
# 0x7ffe0000 and the start fails (wine_without_aslr in tools/common.sh).
wine() { setarch "$(uname -m)" --addr-no-randomize "$wine_loader" "$@"; }
# A failure shows the end of Wine's log.
fail_details() { [ ! -f "$dir/wine.log" ] || tail -n 20 "$dir/wine.log"; }
# Wine's services inherit the caller's descriptors and keep them: never a pipe of ctest's.
# Their output, Wine's errors among it, goes to a log that a failure shows.
quietly() {
  local log=/dev/null
  [ -d "$dir" ] && log=$dir/wine.log
  "$@" </dev/null >>"$log" 2>&1
}
stop_server() { quietly "$wineserver" -k || true; quietly "$wineserver" -w || true; }
# A server kept until stop_server ends it (wineserver -p without a delay), so that it still runs
# however long a loaded machine takes between the registration and the run; wineserver returns
# once the server listens.
keep_server() { quietly "$wineserver" -p; }
cleanup() {
  stop_server
  [ -n "$work" ] && rm -rf "$work"
  return 0
}

case $step in
  setup)
    stop_server
    rm -rf "$dir"
    mkdir -p "$WINEPREFIX"
    quietly wine wineboot -i || fail "wineboot -i"
    stop_server
    [ -f "$WINEPREFIX/system.reg" ] || fail "wineboot made no system.reg"
    echo "ok: a prefix made by Wine in $WINEPREFIX"
    exit 0
    ;;
  cleanup)
    [ -d "$WINEPREFIX" ] && stop_server
    rm -rf "$dir"
    exit 0
    ;;
esac
[ -f "$WINEPREFIX/system.reg" ] || fail "no prefix: run the setup step first"
work=$(mktemp -d)
at_exit cleanup

# install WINDOWS_DIR: a fresh sample archive there; sets archive and size.
install() {
  local unix=${1#[Cc]:}
  unix=$WINEPREFIX/drive_c${unix//\\//}
  rm -rf "$WINEPREFIX/drive_c/Games"
  mkdir -p "$unix/Data"
  archive=$unix/Data/Data09.pak
  "$sample" "$archive" 300 200000
  size=$(stat -c %s "$archive")
}
register() {  # register WINDOWS_DIR VIEW
  quietly wine reg delete "$key" /f /reg:32 || true
  quietly wine reg delete "$key" /f /reg:64 || true
  quietly wine reg add "$key" /v InstallDir /t REG_SZ /d "$1" "/reg:$2" /f || fail "reg add"
}
# run ARGS...: the program with its answers piped in; sets status, out, err (capture), for
# expect.
run() {
  capture timeout 90 "$program" "$@" < <(printf '\n\n')
  [ "$status" != 124 ] || fail "hung: $err"
  return 0
}
updated() { [ "$(stat -c %s "$archive")" = $((size + growth)) ] || fail "archive not updated: $err"; }

case $step in
  live_value_while_the_server_runs)
    # The installer just wrote the value, and a Wine program keeps the server up: system.reg
    # does not have it yet.
    stop_server
    install 'C:\Games\ゲーム'
    keep_server
    register 'C:\Games\ゲーム' 32
    grep -q 'Quarvane' "$WINEPREFIX/system.reg" && echo "note: the server saved before the run"
    run -v
    expect 0 "$made" "the prefix's registry lives in its Wine server (pid "
    expect 0 "" 'InstallDir = C:\Games\ゲーム (REG_SZ)'
    # Where the wine in PATH cannot run (Debian's script starts the 32-bit loader, which a
    # kernel without 32-bit programs refuses), it is named and the next Wine answered.
    path_wine=$(command -v wine || true)
    if [ -n "$path_wine" ] && ! "$path_wine" --version >/dev/null 2>&1; then
      expect 0 "" "passing over $path_wine cannot run here"
    fi
    updated
    run --check
    expect 0 made ""
    ;;
  registered_in_the_64_bit_view_only)
    stop_server
    install 'C:\Games\Velmora'
    keep_server
    register 'C:\Games\Velmora' 64
    run
    expect 12 'インストール先が検出できませんでした。' 'in the 32-bit view (read live)'
    expect 12 "" 'the 64-bit view has InstallDir = C:\Games\Velmora (REG_SZ), which the 32-bit game does not read'
    stop_server
    run --check
    expect 12 "not installed" "in $WINEPREFIX/system.reg"
    expect 12 "" 'the 64-bit view has InstallDir = C:\Games\Velmora (REG_SZ)'
    ;;
  without_wine_waits_for_the_server_to_save)
    stop_server
    install 'C:\Games\Velmora'
    keep_server
    register 'C:\Games\Velmora' 32
    # No Wine to ask: the run waits for the server to save; the server ends (and saves) once
    # the run has said that it waits, not before.
    printf '\n\n' | WINE=/nonexistent timeout 90 "$program" -v >"$work/out" 2>"$work/err" &
    runner=$!
    until grep -qF "waiting up to" "$work/err" 2>/dev/null; do
      kill -0 "$runner" 2>/dev/null || break
      sleep 0.05
    done
    stop_server
    status=0
    wait "$runner" || status=$?
    # shellcheck disable=SC2034  # expect reads out
    out=$(cat "$work/out") err=$(cat "$work/err")
    [ "$status" != 124 ] || fail "hung: $err"
    expect 0 "$made" "waiting up to 35 s for its Wine server (pid "
    expect 0 "" "reading InstallDir under HKLM\\Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000 from $WINEPREFIX/system.reg"
    updated
    ;;
  after_the_server_has_saved)
    stop_server
    install 'C:\Games\Velmora'
    register 'C:\Games\Velmora' 32
    stop_server
    run -v
    expect 0 "$made" "from $WINEPREFIX/system.reg"
    grep -qF "lives in its Wine server" <<<"$err" && fail "took a server for running: $err"
    updated
    # Proton's layout: the compatdata folder holds the prefix as pfx.
    mkdir -p "$work/compatdata/4711"
    ln -s "$WINEPREFIX" "$work/compatdata/4711/pfx"
    WINEPREFIX= run --check -v --prefix "$work/compatdata/4711"
    expect 0 made "a Proton compatdata folder: its pfx is the prefix"
    ;;
  *)
    fail "unknown case $step"
    ;;
esac
echo "ok: $step"
