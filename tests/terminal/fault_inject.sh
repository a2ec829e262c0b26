#!/usr/bin/env bash
# The errors no file system here gives on demand, injected into the real program's system
# calls with strace: a directory sync failing (EIO) or not offered (EOPNOTSUPP), fchmod
# refused (EPERM), and a file system that can neither rename without replacing (EINVAL)
# nor link (EPERM), as exFAT and FAT through FUSE answer. One table row per case.
#   fault_inject.sh PROGRAM SAMPLE_TOOL EXPECTED_UPDATE
# EXPECTED_UPDATE is the tests' own model of the update (expected-update): every row that ends
# updated must leave exactly what it makes of the sample archive.
# Exits 77 (skipped) where strace is missing or may not trace.
set -euo pipefail
program=$1 sample=$2 expected_update=$3
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/common.sh"

if ! command -v strace >/dev/null; then
  echo "SKIP: strace is not installed (apt-get install strace); the injected-error table did not run" >&2
  exit 77
fi
if ! strace -o /dev/null true 2>/dev/null; then
  echo "SKIP: strace cannot trace here (ptrace refused); the injected-error table did not run" >&2
  exit 77
fi
# A sanitizer build's leak check cannot run under ptrace and fails the traced program at its
# exit; the other checks still run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
at_exit rm -rf "$work"
# row NAME: the table row under way, which every failure names.
# shellcheck disable=SC2034  # fail reads it
row() { fail_label=$1; }
err=''  # set by capture

game=$work/game
archive=$game/Data/Data09.pak
original=$work/original.pak
reference=$work/reference.pak
"$sample" "$original" 300 200000 >/dev/null
# The reference: what a correct update makes of the archive, as the model works it out; never
# what the program under test makes of it, which would agree with itself however wrong.
"$expected_update" "$original" "$reference" || { row reference; fail "the model of the update refuses the sample archive"; }

# run MODE INJECTIONS...: a run on a fresh copy of the original with mode MODE, each
# injection an strace -e inject= expression; sets status, out and err (capture).
run() {
  local mode=$1; shift
  rm -rf "$game/Data" && mkdir -p "$game/Data"
  cp "$original" "$archive" && chmod "$mode" "$archive"
  local injections=()
  for expression in "$@"; do injections+=(-e "inject=$expression"); done
  capture strace -f -o /dev/null -e trace=fsync,fchmod,renameat2,linkat "${injections[@]}" \
    "$program" --yes --install-dir "$game"
}
untouched() {
  cmp -s "$archive" "$original" || fail "the archive changed"
  [ "$(ls -A "$game/Data")" = Data09.pak ] || fail "left beside it: $(ls -A "$game/Data")"
}
updated() {  # updated MODE
  cmp -s "$archive" "$reference" || fail "the archive is not the reference"
  [ "$(ls -A "$game/Data")" = Data09.pak ] || fail "left beside it: $(ls -A "$game/Data")"
  [ "$(stat -c %a "$archive")" = "$1" ] || fail "mode $(stat -c %a "$archive"), expected $1"
}
said() { grep -qF -- "$1" <<<"$err" || fail "no '$1' on stderr: $err"; }

# The fsyncs of a clean run, in order: the folder after the move aside, the new archive, its
# folder. The table leans on that order; it is checked first.
row "the order of the syncs"
rm -rf "$game/Data" && mkdir -p "$game/Data" && cp "$original" "$archive"
strace -f -o "$work/syncs" -e trace=fsync,openat,renameat2 "$program" --yes --install-dir "$game" >/dev/null 2>&1
[ "$(grep -c 'fsync(' "$work/syncs")" = 3 ] || fail "expected 3 fsyncs: $(grep 'fsync(' "$work/syncs")"

row "nothing injected"
run 644
[ "$status" = 0 ] || fail "status $status; $err"
updated 644

row "EIO on the folder's sync after the move aside"
run 644 fsync:error=EIO:when=1
[ "$status" = 14 ] || fail "status $status; $err"
said "cannot move the archive aside" && said "Input/output error (error 5)"
untouched

row "EIO on the folder's sync in the flush"
run 644 fsync:error=EIO:when=3
[ "$status" = 14 ] || fail "status $status; $err"
said "flushing the folder of" && said "Input/output error (error 5)"
untouched

row "a folder sync not offered (EOPNOTSUPP) is no failure"
run 644 fsync:error=EOPNOTSUPP:when=1 fsync:error=EOPNOTSUPP:when=3
[ "$status" = 0 ] || fail "status $status; $err"
updated 644

row "fchmod refused (EPERM) where the old archive is 0644"
run 644 fchmod:error=EPERM
[ "$status" = 14 ] || fail "status $status; $err"
said "permissions 0644" && said "Operation not permitted (error 1)"
untouched

row "fchmod refused (EPERM) where the old archive is 0600 already"
run 600 fchmod:error=EPERM
[ "$status" = 0 ] || fail "status $status; $err"
updated 600

row "no rename without replacing (EINVAL), links work"
run 644 renameat2:error=EINVAL
[ "$status" = 0 ] || fail "status $status; $err"
updated 644

row "no rename without replacing (EINVAL), no links (EPERM): exFAT and FAT"
run 644 renameat2:error=EINVAL linkat:error=EPERM
[ "$status" = 0 ] || fail "status $status; $err"
updated 644
status=0
strace -f -o /dev/null -e inject=renameat2:error=EINVAL -e inject=linkat:error=EPERM \
  "$program" --yes --install-dir "$game" >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] && grep -qF "already" "$work/out" || fail "second run: status $status, $(cat "$work/out")"
updated 644

row "no rename without replacing, no links, a foreign file under the backup name"
rm -rf "$game/Data" && mkdir -p "$game/Data" && cp "$original" "$archive"
echo "not ours" >"$game/Data/Data09.\$\$\$"
capture strace -f -o /dev/null -e inject=renameat2:error=EINVAL -e inject=linkat:error=EPERM \
  "$program" --yes --install-dir "$game"
[ "$status" = 14 ] || fail "status $status; $err"
[ "$(cat "$game/Data/Data09.\$\$\$")" = "not ours" ] || fail "the foreign file was replaced"
cmp -s "$archive" "$original" || fail "the archive changed"

echo "all rows passed"
