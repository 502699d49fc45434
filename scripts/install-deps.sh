#!/usr/bin/env bash
# Installs the Debian packages Lumetra needs that are not there yet.
#   scripts/install-deps.sh run          what building and running the program needs
#   scripts/install-deps.sh test         that, plus what the tests drive (browser, emulator, archivers)
#   scripts/install-deps.sh bench        that, plus what the benchmarks drive (load generator, nginx)
#   scripts/install-deps.sh fuzz         that, plus clang and its fuzzing and sanitizer runtimes
#   scripts/install-deps.sh package      that, plus what make package uses (.deb tools, signing)
#   scripts/install-deps.sh windows      what the Windows build (make windows) and its tests under
#                                        Wine need
#   scripts/install-deps.sh --list WHAT  prints the packages of a list, installs nothing
# A step that fails stops the script with that step named, before anything is built.
set -euo pipefail

run_pkgs=(cmake ninja-build g++ pkg-config ccache make
          nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev libzip-dev libssl-dev zlib1g-dev
          libsqlite3-dev libpq-dev libsdl2-dev
          ca-certificates xdg-utils
          libx11-dev libxfixes-dev libxrandr-dev libxext-dev qt6-base-dev qt6-webengine-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev
           xvfb dbus retroarch libretro-nestopia libretro-mgba 7zip p7zip-full
           chromium nodejs npm g++-mingw-w64-x86-64-posix
           openbox xdotool x11-utils systemd postgresql
           clang-format libz-mingw-w64-dev libgcrypt-mingw-w64-dev dpkg-dev googletest wine)
bench_pkgs=(libbenchmark-dev wrk nginx socat)
fuzz_pkgs=(clang libclang-rt-14-dev)
package_pkgs=(dpkg-dev openssl binutils)
# the Windows build: the cross compiler, Debian's Windows builds of zlib and libgcrypt, the tools
# that unpack Debian's source packages, GoogleTest's source, and Wine to run the result
windows_pkgs=(cmake ninja-build ccache make nlohmann-json3-dev ca-certificates
              g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev dpkg-dev
              googletest wine nodejs)

list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
what="${1:-run}"
case "$what" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  bench) pkgs=("${run_pkgs[@]}" "${bench_pkgs[@]}") ;;
  fuzz) pkgs=("${run_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
  package) pkgs=("${run_pkgs[@]}" "${package_pkgs[@]}") ;;
  windows) pkgs=("${windows_pkgs[@]}") ;;
  *) echo "install-deps: unknown list '$what' (run, test, bench, fuzz, package or windows)" >&2; exit 2 ;;
esac
if [ "$list" = 1 ]; then
  echo "${pkgs[*]}"
  exit 0
fi

step() {  # step DESCRIPTION COMMAND...: runs the command, or stops naming the step
  local what="$1"; shift
  if ! "$@"; then
    echo "install-deps: $what failed; stopping before the build" >&2
    exit 1
  fi
}

command -v dpkg-query >/dev/null 2>&1 ||
  { echo "install-deps: dpkg-query not found: this script installs Debian packages only" >&2; exit 1; }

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
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 ||
    { echo "install-deps: not root and no sudo to install ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# apt-get update reports a mirror it could not reach only as a warning: treat it as a failure
update_log=$(mktemp)
trap 'rm -f "$update_log"' EXIT
if ! "${sudo_cmd[@]}" apt-get update -q > "$update_log" 2>&1 ||
   grep -qE '^(W|E): (Failed to fetch|Some index files failed)' "$update_log"; then
  cat "$update_log" >&2
  echo "install-deps: 'apt-get update' could not read the package lists; stopping before the build" >&2
  exit 1
fi
for p in "${missing[@]}"; do
  apt-cache show "$p" >/dev/null 2>&1 ||
    { echo "install-deps: the package '$p' does not exist in this distribution; stopping before the build" >&2; exit 1; }
done
step "'apt-get install ${missing[*]}'" "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
