#!/usr/bin/env bash
# Lays out a minimal Wine prefix in which the game is "installed", enough for velmora-patch:
# system.reg with the install directory, drive C:, and optionally a sample archive.
#
#   tools/make-prefix.sh PREFIX ARCH INSTALLDIR [SAMPLE_TOOL [ENTRIES SIZE]]
#
# ARCH is win64 (the value lies under Wow6432Node, where a 32-bit installer's lands) or
# win32. INSTALLDIR is a Windows path, e.g. 'C:\Games\Velmora'. With SAMPLE_TOOL (the built
# make-sample-archive), a sample Data\Data09.pak is written there, through the drive's link in
# PREFIX/dosdevices: for a drive other than C: the caller makes that link first (for example
# `mkdir -p PREFIX/dosdevices; ln -s /mnt/game PREFIX/dosdevices/d:`).
set -euo pipefail
prefix=$1 arch=$2 installdir=$3 tool=${4:-} entries=${5:-2000} size=${6:-4194304}

mkdir -p "$prefix/dosdevices" "$prefix/drive_c"
ln -sfn ../drive_c "$prefix/dosdevices/c:"
ln -sfn / "$prefix/dosdevices/z:"

key='Software\\Quarvane\\Velmora\\1.00.000'
[ "$arch" = win64 ] && key='Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000'
# Wine writes backslashes and quotes escaped, and every character above 0x7F as \x with its
# UTF-16 code unit (four digits, which is always accepted).
escape() {
  local hex out='' i unit
  hex=$(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16BE | od -An -v -tx1 | tr -d ' \n')
  for ((i = 0; i < ${#hex}; i += 4)); do
    unit=${hex:i:4}
    if [[ $unit == 00* ]] && (( 16#${unit:2} >= 0x20 && 16#${unit:2} < 0x7f )); then
      case ${unit:2} in
        5c) out+='\\' ;;
        22) out+='\"' ;;
        *) out+=$(printf '%b' "\\x${unit:2}") ;;
      esac
    else
      out+="\\x$unit"
    fi
  done
  printf '%s' "$out"
}
escaped=$(escape "$installdir")
{
  printf 'WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=%s\n\n' "$arch"
  printf '[Software\\\\Wine] 1733900000\n#time=1db4c0a00000000\n"Version"="win10"\n\n'
  printf '[%s] 1733900000\n#time=1db4c0a00000000\n"InstallDir"="%s"\n"Version"="1.00.000"\n\n' \
    "$key" "$escaped"
} > "$prefix/system.reg"

if [ -n "$tool" ]; then
  letter=${installdir:0:1}
  rel=${installdir:2}
  dir="$prefix/dosdevices/${letter,,}:${rel//\\//}/Data"
  mkdir -p "$dir"
  "$tool" "$dir/Data09.pak" "$entries" "$size"
fi
