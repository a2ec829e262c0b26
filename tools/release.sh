#!/usr/bin/env bash
# Builds both programs for distribution from the commit at HEAD, twice, and checks that the
# two builds are the same bytes:
#
#   tools/release.sh [--sign-cert CERT --sign-key KEY]
#
# into dist/ (emptied first):
#   VelmoraPatch.exe, velmora-patch   the programs, without symbol tables; VelmoraPatch.exe is
#                                     the 32-bit Windows program (it runs on 32-bit and 64-bit
#                                     Windows alike); velmora-patch is a static PIE that starts
#                                     on any x86-64 Linux, with any C library or none
#   SHA256SUMS                        their digests: anyone who builds the same commit with
#                                     this script gets these bytes
#   signed/VelmoraPatch.exe           only when a certificate is given: the Windows program
#                                     with an Authenticode signature
#
# Each build starts from a fresh export of the commit (git archive), never from the working
# tree: uncommitted changes are not in a release. The two builds lie in different folders,
# so that a path leaking into a program shows as a difference. Release builds, with the
# hardening of cmake/Hardening.cmake, checked on the results by tests/hardening. Where this
# runs as root (or may make a user namespace), the native program is also run in an empty
# root (tests/terminal/empty_root.sh) and must update a game there.
#
# Signing (osslsigncode; the certificate and key as PEM or DER files):
#   --sign-cert FILE, --sign-key FILE   or VELMORA_SIGN_CERT, VELMORA_SIGN_KEY
#   VELMORA_SIGN_PASSWORD_FILE          the key's password, when it has one
#   VELMORA_SIGN_CA                     the certificates to verify the signature against
#                                       (default: the system's)
#   VELMORA_SIGN_TIMESTAMP_URL          a time-stamping service; none is asked by default,
#                                       since nothing here reaches the network unasked
# The signature is verified after signing. Removing it gives back the unsigned program of
# SHA256SUMS: the script checks that every time with a throwaway self-signed certificate.
#
# Nothing is downloaded; the tools come from apt (installed here when run as root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sign_cert=${VELMORA_SIGN_CERT:-}
sign_key=${VELMORA_SIGN_KEY:-}
while [ $# -gt 0 ]; do
  case $1 in
    --sign-cert) sign_cert=$2; shift 2 ;;
    --sign-key) sign_key=$2; shift 2 ;;
    *) echo "usage: $0 [--sign-cert CERT --sign-key KEY]" >&2; exit 2 ;;
  esac
done
if { [ -n "$sign_cert" ] && [ -z "$sign_key" ]; } ||
   { [ -z "$sign_cert" ] && [ -n "$sign_key" ]; }; then
  echo "release.sh: signing needs both a certificate and a key" >&2
  exit 2
fi
for f in "$sign_cert" "$sign_key" "${VELMORA_SIGN_PASSWORD_FILE:-}" "${VELMORA_SIGN_CA:-}"; do
  [ -z "$f" ] || [ -r "$f" ] || { echo "release.sh: cannot read $f" >&2; exit 2; }
done

source "$(dirname "$0")/common.sh"
ensure_packages git cmake g++ make g++-mingw-w64-i686 binutils binutils-mingw-w64-i686 \
                libyaml-dev osslsigncode openssl coreutils util-linux

commit=$(git rev-parse --verify HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the working tree has uncommitted changes; they are not in this release" >&2
fi
# Every time the tools would record is the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022
jobs=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Static libraries without dates, owners or modes (Debian's ar default, named here so that it
# does not depend on it).
archive_rules=(
  "-DCMAKE_CXX_ARCHIVE_CREATE=<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>"
  "-DCMAKE_CXX_ARCHIVE_APPEND=<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>"
  "-DCMAKE_CXX_ARCHIVE_FINISH=<CMAKE_RANLIB> -D <TARGET>"
)

# One build in $work/<n>: the commit's tree in src/, the programs as linked in linked/, and
# without their symbol tables in out/.
build() {
  local n=$1 top=$work/$1
  mkdir -p "$top/src" "$top/linked" "$top/out"
  git archive --format=tar "$commit" | tar -x -C "$top/src"
  # Build paths would land in the programs through __FILE__ and the like; each build's own
  # folder is written as the same fixed name.
  local flags="-ffile-prefix-map=$top=/velmora"
  echo "== release build $n: native"
  cmake -S "$top/src" -B "$top/native" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="$flags" "${archive_rules[@]}" >/dev/null
  cmake --build "$top/native" -j"$jobs" --target velmora-patch make-sample-archive >/dev/null
  echo "== release build $n: Windows"
  cmake -S "$top/src" -B "$top/windows" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$top/src/cmake/mingw-w64-i686.cmake" \
        -DCMAKE_CXX_FLAGS="$flags" "${archive_rules[@]}" >/dev/null
  cmake --build "$top/windows" -j"$jobs" --target VelmoraPatch >/dev/null

  cp "$top/native/app/terminal/velmora-patch" "$top/windows/app/win32/VelmoraPatch.exe" \
     "$top/linked/"
  strip --strip-all -o "$top/out/velmora-patch" "$top/linked/velmora-patch"
  # objcopy writes a PE time stamp of its own, taken from SOURCE_DATE_EPOCH when set: none.
  # Section names cut to the eight characters an image has room for: a longer one (the
  # 32-bit program's .eh_frame, which its unwinder finds by address, not by name) would keep
  # a string table at the end of the file, whose odd length the signing pads, so that removing
  # a signature would no longer give back the published bytes.
  SOURCE_DATE_EPOCH=0 i686-w64-mingw32-objcopy --strip-all --long-section-names disable \
      "$top/linked/VelmoraPatch.exe" "$top/out/VelmoraPatch.exe"
}

build 1
build 2

echo "== the two builds"
for f in linked/velmora-patch linked/VelmoraPatch.exe out/velmora-patch out/VelmoraPatch.exe; do
  if ! cmp "$work/1/$f" "$work/2/$f"; then
    echo "release.sh: $f differs between two builds of $commit" >&2
    exit 1
  fi
  echo "identical: $f"
done

echo "== hardening"
check=$work/1/src/tests/hardening/check_hardening.sh
# Every property on the programs as linked; the ones their headers carry once more on what is
# shipped (stripping must not lose them).
export OBJDUMP=i686-w64-mingw32-objdump NM=i686-w64-mingw32-nm
"$check" pe "$work/1/linked/VelmoraPatch.exe"
"$check" --stripped pe "$work/1/out/VelmoraPatch.exe"
# The program that ships is the 32-bit one.
i686-w64-mingw32-objdump -f "$work/1/out/VelmoraPatch.exe" | grep -q 'file format pei-i386' ||
    { echo "release.sh: VelmoraPatch.exe is not a 32-bit Windows program" >&2; exit 1; }
OBJDUMP=objdump "$check" static-elf "$work/1/linked/velmora-patch"
OBJDUMP=objdump "$check" --stripped static-elf "$work/1/out/velmora-patch"

echo "== the native program in an empty root"
status=0
"$work/1/src/tests/terminal/empty_root.sh" "$work/1/out/velmora-patch" \
    "$work/1/native/make-sample-archive" "$work/1/src/tools" || status=$?
if [ "$status" = 77 ]; then
  echo "release.sh: no namespace to make an empty root in; that run is left out" >&2
elif [ "$status" != 0 ]; then
  echo "release.sh: the native program did not update a game in an empty root" >&2
  exit 1
fi

dist=$root/dist
rm -rf "$dist"
mkdir -p "$dist"
cp "$work/1/out/VelmoraPatch.exe" "$work/1/out/velmora-patch" "$dist/"
chmod 0755 "$dist/VelmoraPatch.exe" "$dist/velmora-patch"
(cd "$dist" && sha256sum VelmoraPatch.exe velmora-patch >SHA256SUMS)
touch -d "@$SOURCE_DATE_EPOCH" "$dist"/*

# Signs $1 into $2 with certificate $3 and key $4 (and any further osslsigncode options
# after $5), then verifies it against $5 (a CA file, or empty for the system's), and checks
# that removing the signature gives $1 back.
sign_and_check() {
  local in=$1 out=$2 cert=$3 key=$4 ca=$5
  shift 5
  # osslsigncode refuses to overwrite a file.
  rm -f "$out" "$work/unsigned.exe"
  osslsigncode sign -certs "$cert" -key "$key" "$@" -h sha256 \
      -n "Velmora update patcher" -in "$in" -out "$out" >/dev/null
  local verify=(osslsigncode verify -in "$out")
  [ -n "$ca" ] && verify+=(-CAfile "$ca")
  "${verify[@]}" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2
      echo "release.sh: the signature of $out does not verify" >&2
      return 1; }
  osslsigncode remove-signature -in "$out" -out "$work/unsigned.exe" >/dev/null
  if ! cmp -s "$in" "$work/unsigned.exe"; then
    echo "release.sh: removing the signature of $out does not give back $in" >&2
    return 1
  fi
}

echo "== signature round trip (throwaway certificate)"
openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=Velmora release self-check" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/selfcheck.key" -out "$work/selfcheck.crt" 2>/dev/null
sign_and_check "$dist/VelmoraPatch.exe" "$work/selfcheck-signed.exe" \
    "$work/selfcheck.crt" "$work/selfcheck.key" "$work/selfcheck.crt"
echo "signed, verified, and the signature removed gives back the digest of SHA256SUMS"

if [ -n "$sign_cert" ]; then
  echo "== signing"
  mkdir -p "$dist/signed"
  options=()
  [ -n "${VELMORA_SIGN_PASSWORD_FILE:-}" ] && options+=(-readpass "$VELMORA_SIGN_PASSWORD_FILE")
  [ -n "${VELMORA_SIGN_TIMESTAMP_URL:-}" ] && options+=(-ts "$VELMORA_SIGN_TIMESTAMP_URL")
  sign_and_check "$dist/VelmoraPatch.exe" "$dist/signed/VelmoraPatch.exe" \
      "$sign_cert" "$sign_key" "${VELMORA_SIGN_CA:-}" "${options[@]}"
  chmod 0755 "$dist/signed/VelmoraPatch.exe"
  echo "dist/signed/VelmoraPatch.exe: signed and verified"
fi

echo "== dist/ (commit $commit)"
cat "$dist/SHA256SUMS"
