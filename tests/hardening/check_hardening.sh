#!/usr/bin/env bash
# Checks a built program's file for the hardening the build promises, read with binutils:
#
#   check_hardening.sh [--expect-failing "NAME ..."] [--stripped] pe|elf|static-elf PROGRAM
#
# Windows program (pe), 32-bit (PE32) or 64-bit (PE32+): ASLR (dynamic base, and the
# relocations that make a move possible; for a 64-bit image also the full 64-bit range,
# high-entropy VA, which a 32-bit image cannot have), DEP, for a 32-bit image no exception
# handler of its own (NO_SEH: one planted on the stack is refused), no link time stamp,
# system DLLs only, the stack protector, fortified calls. Native program (elf): PIE, BIND_NOW with RELRO, a stack
# that is not executable, the stack protector, fortified calls. Static native program
# (static-elf): the same, and self-contained (no interpreter, no shared library); as the C
# library is linked in, with its own protected and checked functions, the stack protector
# and the fortified calls are looked for in the calls that the program's own functions (main
# and velmora::) make.
#
# Prints one line per property and exits 0 when all hold. With --expect-failing it checks
# the checker instead: it exits 0 only when exactly the named properties fail (a program
# built without the hardening must be caught on each count). A Windows program without its
# symbol table is refused, unless --stripped says that the properties only its symbols show
# (the stack protector and fortified calls, linked in statically) are to be left out; they
# are then checked on the program as linked. The same goes for a static native program.
#
# The tools come from the environment, else the build's binutils: OBJDUMP and NM (pe),
# READELF (elf), READELF and OBJDUMP (static-elf).
set -euo pipefail

expected_failures=
stripped=
if [ "${1:-}" = --expect-failing ]; then
    expected_failures=$2
    shift 2
fi
if [ "${1:-}" = --stripped ]; then
    stripped=1
    shift
fi
if [ $# -ne 2 ] || { [ "$1" != pe ] && [ "$1" != elf ] && [ "$1" != static-elf ]; }; then
    echo "usage: $0 [--expect-failing \"NAME ...\"] [--stripped] pe|elf|static-elf PROGRAM" >&2
    exit 2
fi
kind=${1/-/_}
program=$2
[ -f "$program" ] || { echo "no such file: $program" >&2; exit 2; }

failed=()
verdict() {  # NAME HOLDS(0/1) DETAIL
    if [ "$2" = 1 ]; then
        printf 'ok    %-16s %s\n' "$1" "$3"
    else
        printf 'FAIL  %-16s %s\n' "$1" "$3"
        failed+=("$1")
    fi
}
holds() { if "$@"; then echo 1; else echo 0; fi; }

# Little-endian unsigned integers at a byte offset of the file.
u16() { od -An -tu2 -j "$1" -N2 "$program" | tr -d ' \n'; }
u32() { od -An -tu4 -j "$1" -N4 "$program" | tr -d ' \n'; }

# Functions that glibc and MinGW's headers replace with a checked form (__NAME_chk) when
# the compiler cannot prove the call safe. A program calling none of them has nothing to
# fortify.
fortifiable='memcpy|memmove|memset|mempcpy|strcpy|stpcpy|strncpy|strcat|strncat'
fortifiable+='|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf'
fortifiable+='|read|pread|pread64|readlink|getcwd|fgets|fread|realpath'
fortifiable+='|wcscpy|wcscat|wmemcpy|wmemset'

check_fortify() {  # SYMBOL-LIST
    local checked plain
    checked=$(grep -cE '^__[a-z0-9_]+_chk$' <<<"$1" || true)
    plain=$(grep -cxE "$fortifiable" <<<"$1" || true)
    if [ "$checked" -gt 0 ]; then
        verdict fortify 1 "$checked checked calls ($plain left plain, proven safe)"
    elif [ "$plain" -eq 0 ]; then
        verdict fortify 1 "nothing to fortify"
    else
        verdict fortify 0 "$plain fortifiable calls, none checked"
    fi
}

check_pe() {
    local objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump} nm=${NM:-x86_64-w64-mingw32-nm}
    local header optional magic characteristics stamp dll relocs directories symbol_prefix
    header=$(u32 60)
    [ "$(od -An -c -j "$header" -N2 "$program" | tr -d ' \n')" = PE ] ||
        { echo "$program: not a PE file" >&2; exit 2; }
    optional=$((header + 24))
    magic=$(u16 "$optional")
    # The data directories follow the optional header's fixed part, 16 bytes longer in PE32+.
    # A 32-bit image's C symbols carry a leading underscore.
    case $magic in
        267) directories=$((optional + 96)) symbol_prefix=_ ;;
        523) directories=$((optional + 112)) symbol_prefix= ;;
        *) echo "$program: neither a 32-bit nor a 64-bit image (magic $magic)" >&2; exit 2 ;;
    esac
    characteristics=$(u16 $((header + 22)))
    stamp=$(u32 $((header + 8)))
    dll=$(u16 $((optional + 70)))
    # Data directory 5: the base relocations.
    relocs=$(u32 $((directories + 5 * 8 + 4)))

    local flags
    flags="DllCharacteristics $(printf 0x%04x "$dll")"
    verdict dynamic-base "$(holds test $((dll & 0x40)) -ne 0)" "$flags"
    if [ "$magic" = 523 ]; then
        verdict high-entropy-va "$(holds test $((dll & 0x20)) -ne 0)" "$flags"
    else
        printf -- '--    %-16s %s\n' high-entropy-va "none in a 32-bit image"
        # No exception handler inside the image: one planted on the stack is refused.
        verdict no-seh "$(holds test $((dll & 0x400)) -ne 0)" "$flags"
    fi
    verdict nx-compat "$(holds test $((dll & 0x100)) -ne 0)" "$flags"
    # Without relocations the loader cannot move the image, whatever the flag says.
    verdict relocations "$(holds test $((characteristics & 1)) -eq 0 -a "$relocs" -gt 0)" \
        "base relocations $relocs bytes"
    verdict no-timestamp "$(holds test "$stamp" -eq 0)" "TimeDateStamp $stamp"

    local imports unexpected
    imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' |
              tr 'A-Z' 'a-z' | sort -u)
    local system='kernel32\.dll|user32\.dll|gdi32\.dll|advapi32\.dll|msvcrt\.dll|ntdll\.dll'
    unexpected=$(grep -vxE "$system" <<<"$imports" || true)
    verdict system-imports "$(holds test -n "$imports" -a -z "$unexpected")" \
        "$(tr '\n' ' ' <<<"${unexpected:-$imports}")"

    # A static program carries the protector's runtime itself; its symbol table tells.
    [ -n "$stripped" ] && return
    local symbols
    symbols=$("$nm" "$program" 2>/dev/null | awk '{print $NF}' | sed "s/^$symbol_prefix//" | sort -u)
    [ -n "$symbols" ] || { echo "$program: no symbol table to read (--stripped?)" >&2; exit 2; }
    verdict stack-protector "$(holds grep -qx __stack_chk_fail <<<"$symbols")" "__stack_chk_fail"
    # Statically linked checked calls are symbols of the program; plain ones are imports.
    local called
    called=$( { grep -E '^__[a-z0-9_]+_chk$' <<<"$symbols" || true
                "$objdump" -p "$program" |
                    awk '/DLL Name:/ {in_dll = 1; next}
                         in_dll && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}'
              } | sort -u)
    check_fortify "$called"
}

# The properties of the file's layout, the same for a dynamic and a static program; leaves
# `dynamic` and `segments`, readelf's words on them, for the checks that follow.
check_elf_layout() {
    local readelf=${READELF:-readelf} type
    type=$("$readelf" -hW "$program" | sed -n 's/^ *Type: *//p')
    dynamic=$("$readelf" -dW "$program")
    segments=$("$readelf" -lW "$program")
    verdict pie "$(holds grep -q 'FLAGS_1.*PIE' <<<"$dynamic")" "$type"
    verdict bind-now "$(holds grep -qE '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic")" \
        "all symbols bound and relocations done at start"
    verdict relro "$(holds grep -q GNU_RELRO <<<"$segments")" "GNU_RELRO segment"
    verdict nx-stack "$(holds grep -qE 'GNU_STACK( +[^ ]+){5} +RW ' <<<"$segments")" \
        "$(grep GNU_STACK <<<"$segments" | awk '{print $(NF-1)}')"
}

check_elf() {
    local symbols
    check_elf_layout
    symbols=$("${READELF:-readelf}" --dyn-syms -W "$program" |
              awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}' | sort -u)
    verdict stack-protector "$(holds grep -qx __stack_chk_fail <<<"$symbols")" "__stack_chk_fail"
    check_fortify "$symbols"
}

check_static_elf() {
    local objdump=${OBJDUMP:-objdump} interpreter needed
    check_elf_layout
    interpreter=$(grep -c 'INTERP' <<<"$segments" || true)
    needed=$(grep -c '(NEEDED)' <<<"$dynamic" || true)
    verdict self-contained "$(holds test "$interpreter" = 0 -a "$needed" = 0)" \
        "interpreter: $interpreter, shared libraries: $needed"

    [ -n "$stripped" ] && return
    local symbols
    symbols=$("$objdump" -t "$program")
    grep -qE '[[:space:]]main$' <<<"$symbols" ||
        { echo "$program: no symbol table to read (--stripped?)" >&2; exit 2; }
    # What the program's own functions call, by name (glibc's aliases have more underscores).
    local called
    called=$("$objdump" -d -C --no-show-raw-insn "$program" |
             awk '/^[0-9a-f]+ <(velmora::|main>)/ {ours = 1; next}
                  /^$/ {ours = 0}
                  ours && /[[:space:]]call[[:space:]]/ && match($0, /<[^>]*>$/) {print substr($0, RSTART + 1, RLENGTH - 2)}' |
             sed -e 's/@plt$//' -e 's/^_*\(__[a-z0-9_]*_chk\)$/\1/' | sort -u)
    verdict stack-protector "$(holds grep -qx __stack_chk_fail <<<"$called")" \
        "__stack_chk_fail called by the program's own functions"
    check_fortify "$called"
}

"check_$kind"

if [ -n "$expected_failures" ]; then
    got=$(printf '%s\n' "${failed[@]}" | sort | tr '\n' ' ')
    want=$(tr ' ' '\n' <<<"$expected_failures" | grep -v '^$' | sort | tr '\n' ' ')
    if [ "$got" != "$want" ]; then
        echo "expected to fail: $want; failed: $got" >&2
        exit 1
    fi
    echo "fails exactly on: $got"
    exit 0
fi
[ ${#failed[@]} -eq 0 ]
