#!/bin/bash
# Runs one command inside a throwaway, headless Wine environment, then tears it down:
#   tools/with-wine-env.sh ctest --test-dir build-win --output-on-failure
# The environment: a fresh prefix, 64-bit (where a 32-bit program runs as on 64-bit Windows)
# or, with VELMORA_WINE_ARCH=win32, 32-bit (as 32-bit Windows), a private Xvfb display, a
# persistent wineserver
# warmed up once (later Wine processes then start in a fraction of a second instead of
# seconds), Japanese fonts substituted for the ones the dialog and message boxes ask for, and
# a generated ja_JP.UTF-8 locale that tests can select with VELMORA_WINE_LOCALE=ja (see
# wine-run.sh). Nothing outside the temporary directory is touched. Where the prefix's Wine
# does not start (a 32-bit prefix on a machine that runs no 32-bit programs, or no Wine at
# all), it says SKIPPED with the reason and exits 77 without running the command.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi
# Already inside one: nesting would only start a second display and prefix.
if [ -n "${VELMORA_WINE_ENV:-}" ]; then
    exec "$@"
fi
source "$(dirname "$0")/common.sh"
# Wine and everything it starts run without address randomization (why: wine_without_aslr).
wine_without_aslr || exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"

WINE_DIR=${VELMORA_WINE_DIR:-/usr/lib/wine}
arch=${VELMORA_WINE_ARCH:-win64}
case $arch in
    # The 64-bit loader starts 32-bit programs through the 32-bit one by itself.
    win64) loader=$WINE_DIR/wine64 keeper_compiler=x86_64-w64-mingw32-gcc ;;
    win32) loader=$WINE_DIR/wine keeper_compiler=i686-w64-mingw32-gcc ;;
    *) echo "VELMORA_WINE_ARCH must be win64 or win32, not $arch" >&2; exit 2 ;;
esac
# Whether 32-bit programs run here, asked once for every program started in the
# environment (wine-run.sh skips a 32-bit one where they cannot).
VELMORA_NO_WINE32=$(wine32_unusable) || VELMORA_NO_WINE32=
export VELMORA_NO_WINE32
if [ "$arch" = win32 ] && [ -n "$VELMORA_NO_WINE32" ]; then
    echo "SKIPPED: a 32-bit prefix (VELMORA_WINE_ARCH=win32): $VELMORA_NO_WINE32" >&2
    exit 77
fi
if ! said=$("$loader" --version 2>&1); then
    echo "SKIPPED: no Wine that runs here: $loader: $said" >&2
    exit 77
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX")
xvfb_pid=

teardown() {
    # Only this prefix's wineserver and the display started here are ended.
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        "$WINE_DIR/wineserver" -k >/dev/null 2>&1 || true
        "$WINE_DIR/wineserver" -w >/dev/null 2>&1 || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The display: Xvfb picks a free number itself and writes it to the descriptor given, once
# it takes connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xvfb_pid=$!
await_line "$root/display" "" "$xvfb_pid" || { echo "Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$root/display")"

# The Japanese locale is not generated on these machines; a private copy needs no root and
# changes nothing system-wide.
mkdir -p "$root/locale"
localedef -i ja_JP -f UTF-8 "$root/locale/ja_JP.UTF-8" >/dev/null 2>&1 || true
[ -f "$root/locale/ja_JP.UTF-8/LC_CTYPE" ] || { echo "localedef ja_JP.UTF-8 failed" >&2; exit 1; }

export VELMORA_WINE_ENV=1
export VELMORA_WINE_LOCPATH="$root/locale"
export WINEPREFIX="$root/prefix"
export WINEARCH=$arch
# The loader for this prefix, for the scripts that start programs in it (wine-run.sh).
export VELMORA_WINE_LOADER=$loader
export WINEDEBUG=-all
# No Mono or Gecko install prompts, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A UTF-8 locale for the Western default: plain C garbles non-ASCII file names.
export LC_ALL=C.UTF-8
unset LANG LANGUAGE LOCPATH

mkdir -p "$WINEPREFIX"
"$WINE_DIR/wineserver" -p
# Wine's services inherit the first caller's descriptors and keep them: give them /dev/null
# so that no pipe of the caller stays open behind us.
"$loader" wineboot -i </dev/null >/dev/null 2>&1

# Settings under HKCU\Software\Wine. Japanese value names need a UTF-16LE file with a BOM.
#  - fonts: the dialog's font and Tahoma (Wine's message box font) drawn with IPA glyphs;
#  - Managed=N: without a window manager every close waits 2 s and captions go undrawn;
#  - ShowCrashDialog=0: a crash ends the program instead of waiting on winedbg's dialog.
cat >"$root/settings.reg.txt" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"ＭＳ Ｐゴシック"="IPAPGothic"
"ＭＳ ゴシック"="IPAGothic"
"MS UI Gothic"="IPAPGothic"
"Tahoma"="IPAPGothic"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
{ printf '\xff\xfe'; sed 's/$/\r/' "$root/settings.reg.txt" | iconv -f UTF-8 -t UTF-16LE; } >"$root/settings.reg"
"$loader" regedit /S "$(printf 'Z:%s' "$root/settings.reg" | tr / '\\')" </dev/null >/dev/null 2>&1
# Wine draws the caption buttons with its Marlett font, which this packaging does not put
# where Wine looks: without it the close box shows a plain "r".
for dir in /usr/share/wine/fonts /usr/lib/wine/fonts; do
    if [ -f "$dir/marlett.ttf" ]; then
        cp "$dir/marlett.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
        break
    fi
done

# Keeps the desktop open between programs (see the source for why). Built here so that the
# script needs nothing from any build tree; without a compiler it is only slower.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if command -v "$keeper_compiler" >/dev/null 2>&1 &&
    "$keeper_compiler" -O2 -s -mwindows -o "$root/desktop-keeper.exe" \
        "$here/wine-desktop-keeper.c" 2>/dev/null; then
    "$loader" "$root/desktop-keeper.exe" </dev/null >"$root/keeper.out" 2>"$root/keeper.err" &
    await_line "$root/keeper.out" ready $! ||
        { echo "with-wine-env.sh: the desktop keeper did not start: $(cat "$root/keeper.err")" >&2; exit 1; }
else
    echo "with-wine-env.sh: no MinGW C compiler; Wine's desktop will restart between programs" >&2
fi
# Warm-up: one more short run, so the next start finds every service up.
"$loader" cmd /c exit </dev/null >/dev/null 2>&1 || true

set +e
"$@"
status=$?
set -e
exit $status
