#!/usr/bin/env bash
# Installs the Debian packages that are missing from scripts/packages.txt
# (building and running the programs) and from the further lists named:
#   scripts/ensure-deps.sh            ./run
#   scripts/ensure-deps.sh deb        scripts/make-deb.sh: packages-deb.txt too
#   scripts/ensure-deps.sh test deb   ./test: packages-test.txt and packages-deb.txt too
# As root it runs apt-get itself; otherwise it prints the one command to run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages.txt")
for name in "$@"; do
  if [ ! -f "$here/packages-$name.txt" ]; then
    echo "ensure-deps.sh: no list $here/packages-$name.txt" >&2
    exit 2
  fi
  lists+=("$here/packages-$name.txt")
done
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//; s/^[[:space:]]*//; s/[[:space:]]*$//' | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
