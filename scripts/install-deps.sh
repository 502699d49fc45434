#!/usr/bin/env bash
# Installs the Debian packages Lumetra needs that are not there yet.
#   scripts/install-deps.sh run    what building and running the program needs
#   scripts/install-deps.sh test   that, plus what the tests drive (browser, emulator, archivers)
set -euo pipefail
what="${1:-run}"

run_pkgs=(cmake ninja-build g++ pkg-config ccache
          nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev libzip-dev libssl-dev zlib1g-dev
          ca-certificates xdg-utils)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev
           xvfb dbus retroarch libretro-nestopia libretro-mgba 7zip p7zip-full
           chromium nodejs npm)

pkgs=("${run_pkgs[@]}")
[ "$what" = test ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  if [ "$p" = nodejs ] || [ "$p" = npm ]; then
    # a machine may carry its own Node.js outside Debian's packages
    command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
