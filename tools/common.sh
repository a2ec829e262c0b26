# What the scripts share; sourced, never run.

# ensure_packages PACKAGE...: installs with apt whatever of them is missing (as root, on a
# Debian machine); without root, names what is missing and fails.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    return 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# winpath PATH: a host path as a Windows program under Wine reaches it, through drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# register_game WINE INSTALLDIR: the game's registry entry in the current prefix, where its
# 32-bit installer writes it.
register_game() {
  "$1" reg add 'HKLM\Software\Quarvane\Velmora\1.00.000' /v InstallDir /t REG_SZ \
       /d "$2" /reg:32 /f >/dev/null 2>&1
}
