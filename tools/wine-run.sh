#!/bin/bash
# The cross build's CMAKE_CROSSCOMPILING_EMULATOR: runs one Windows program under wine64 in the
# environment of with-wine-env.sh. VELMORA_WINE_LOCALE=ja runs it in the Japanese locale
# (ANSI code page 932); otherwise the environment's Western UTF-8 locale stays.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Called without the environment (a plain ctest): set one up just for this program.
if [ -z "${VELMORA_WINE_ENV:-}" ]; then
    exec "$here/with-wine-env.sh" "$here/wine-run.sh" "$@"
fi

if [ "${VELMORA_WINE_LOCALE:-}" = ja ]; then
    # LOCPATH first: the shell looks the locale up as soon as LC_ALL is set.
    export LOCPATH="$VELMORA_WINE_LOCPATH"
    export LC_ALL=ja_JP.UTF-8
fi
exec "${VELMORA_WINE_DIR:-/usr/lib/wine}/wine64" "$@"
