#!/usr/bin/env bash
# Runs one command as on a machine whose kernel runs no 32-bit programs, on a machine whose
# kernel runs them:
#
#   tools/without-ia32.sh COMMAND [ARGUMENTS...]
#   tools/without-ia32.sh tools/test.sh      (what VELMORA_SIMULATE_NO_IA32=1 tools/test.sh does)
#
# Such a kernel refuses every 32-bit Linux program with "Exec format error" (ENOEXEC), Wine's
# 32-bit loader among them, and with it every 32-bit Windows program. Here each 32-bit
# program of Wine's (each 32-bit ELF file in VELMORA_WINE_DIR, default /usr/lib/wine: the
# loader `wine`, `wineserver32`) is covered by a bind mount of a copy of itself whose ELF
# header names another machine (its e_machine field, set to the VAX's): the kernel then
# refuses it with the same error, and whatever starts it (the `wine` script, `wine64` handing
# a 32-bit program on, tools/common.sh's wine32_unusable) meets what it meets on such a
# machine. Other 32-bit programs of the machine still run; Wine's 32-bit parts all start
# from that loader.
#
# The mounts are made in a mount namespace of the command's own (unshare -m, private
# propagation): nothing outside it sees them, and they end with its last process. The copies
# are removed from the disk as soon as they are mounted. Before the command runs, the script
# checks that the covered loader fails exactly so (a binfmt_misc handler, for example, could
# hand the other machine's program to an emulator); if not, it stops. The command sees
# VELMORA_NO_IA32_SIMULATED=1.
#
# Needs root (a mount namespace and bind mounts), unshare and mount (util-linux).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
  exit 2
fi
wine_dir=${VELMORA_WINE_DIR:-/usr/lib/wine}

if [ -z "${VELMORA_NO_IA32_SIMULATED:-}" ]; then
  [ "$(id -u)" = 0 ] ||
    { echo "without-ia32.sh: needs root (a mount namespace and bind mounts)" >&2; exit 1; }
  export VELMORA_NO_IA32_SIMULATED=1
  exec unshare --mount --propagation private "$0" "$@"
fi
# From here on in the namespace. Already simulated (a nested call): the command as it is.
if [ -z "${VELMORA_NO_IA32_NAMESPACE_READY:-}" ]; then
  export VELMORA_NO_IA32_NAMESPACE_READY=1
  copies=$(mktemp -d "${TMPDIR:-/tmp}/velmora-without-ia32.XXXXXX")
  covered=()
  for file in "$wine_dir"/*; do
    [ -f "$file" ] && [ ! -L "$file" ] && elf_class_32 "$file" || continue
    copy=$copies/${file##*/}
    elf_of_another_machine "$file" "$copy"
    mount --bind "$copy" "$file"
    covered+=("$file")
  done
  rm -rf "$copies"
  # The proof that the simulation holds: the loader must fail as on such a kernel.
  if [ -e "$wine_dir/wine" ]; then
    said=$("$wine_dir/wine" --version 2>&1) &&
      { echo "without-ia32.sh: $wine_dir/wine still starts ($said)" >&2; exit 1; }
    [[ $said == *'Exec format error'* ]] ||
      { echo "without-ia32.sh: $wine_dir/wine does not fail with 'Exec format error': $said" >&2; exit 1; }
  fi
  [ ${#covered[@]} -gt 0 ] || covered=("no 32-bit program of Wine in $wine_dir")
  echo "without-ia32.sh: as on a kernel without 32-bit programs, in a mount namespace of" \
       "its own: refused with 'Exec format error': ${covered[*]}" >&2
fi
exec "$@"
