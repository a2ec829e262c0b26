#!/usr/bin/env bash
# The static program where nothing else is: a root folder holding the program, /proc, /dev and
# a home folder with the game in a Proton prefix; no C library, no loader, no /etc, no locale,
# no iconv modules. There it finds the prefix by itself and updates the game, twice.
#   empty_root.sh PROGRAM SAMPLE_TOOL TOOLS_DIR
# As root it works in a mount namespace of its own; otherwise in a user namespace too, and
# exits 77 (skipped) where the system allows none.
set -euo pipefail
program=$1 sample=$2 tools=$3
source "$tools/common.sh"
work=$(mktemp -d)
at_exit rm -rf "$work"

root=$work/root
mkdir -p "$root/proc" "$root/dev"
cp "$program" "$root/velmora-patch"
steam=/home/player/.local/share/Steam
pfx=$steam/steamapps/compatdata/4711/pfx
"$tools/make-prefix.sh" "$root$pfx" win64 'C:\Games\Velmora' "$sample" 300 200000
archive=$root$pfx/drive_c/Games/Velmora/Data/Data09.pak
size=$(stat -c %s "$archive")
[ -z "$(find "$root" -name '*.so*' -o -name 'ld-linux*')" ] || fail "a library in the root"

isolate=(unshare --mount --pid --fork --kill-child)
[ "$(id -u)" = 0 ] || isolate+=(--user --map-root-user)
"${isolate[@]}" true 2>/dev/null || { echo "no namespaces to make an empty root in: skipped"; exit 77; }

chroot=$(command -v chroot)

# in_root VARIABLE=VALUE... -- ARGS...: the program in the empty root, its environment only the
# variables named; sets status, out and err (capture), for expect.
in_root() {
  local variables=()
  while [ "$1" != -- ]; do variables+=("$1"); shift; done
  shift
  capture "${isolate[@]}" sh -c 'mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" && shift && exec "$@"' \
      sh "$root" env -i "${variables[@]}" "$chroot" "$root" /velmora-patch "$@" </dev/null
}

in_root HOME=/home/player LANG=ja_JP.UTF-8 -- --list
expect 0 "$(printf 'pending\t%s\tC:\\Games\\Velmora' "$pfx")" ""
in_root HOME=/home/player LANG=ja_JP.UTF-8 -- --yes
expect 0 "the update finished successfully (アップデートは正常に終了しました。)" \
         "found the game in the prefix $pfx (Steam library $steam, app 4711)"
[ "$(stat -c %s "$archive")" -gt "$size" ] || fail "not updated"
[ ! -e "${archive%.pak}.\$\$\$" ] || fail "backup left"
in_root HOME=/home/player -- --yes --check
expect 0 made ""
in_root HOME=/home/player -- --yes
expect 0 "the update has already been made (すでにアップデートは行なわれています。)" ""
# Without HOME, and with no user database to ask, it knows no prefix and says so.
in_root -- --yes
expect 12 "the install directory was not found" "no home directory is known"
echo "ok: updated in an empty root"
