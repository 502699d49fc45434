#!/usr/bin/env bash
# Cross-builds for Windows the libraries that Debian ships for mingw-w64 only as source
# packages, into one static prefix for cmake/mingw-w64-x86_64.cmake:
#   curl     Windows' own TLS (schannel) and certificate store, so no OpenSSL is cross-built;
#            HTTP and HTTPS only, zlib for compressed answers
#   libzip   zlib only; its encryption through Windows' CNG
#   cpp-httplib  the whole single header (Debian's binary package holds only declarations)
# zlib and libgcrypt come as binary packages (libz-mingw-w64-dev, libgcrypt-mingw-w64-dev).
# The sources come from Debian's mirror through a source list of our own under the build folder;
# the machine's apt configuration is neither read nor changed. Each library is built once per
# Debian version: a prefix that holds the version asked for is used as it is.
#   scripts/windows-deps.sh BUILD_FOLDER     prints the prefix on its last line
# WINDOWS_DEPS_REFRESH=1 asks the mirror for newer versions even when a build is there.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${1:?usage: scripts/windows-deps.sh BUILD_FOLDER}
mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=$build/deps
apt_root=$deps/apt
prefix=$deps/prefix
jobs=${JOBS:-2}
toolchain=$source_dir/cmake/mingw-w64-x86_64.cmake
suite=${DEBIAN_SUITE:-bookworm}

for tool in x86_64-w64-mingw32-g++-posix dpkg-source cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "windows-deps: '$tool' is not installed (scripts/install-deps.sh test)" >&2; exit 1; }
done
[ -f /usr/x86_64-w64-mingw32/include/zlib.h ] ||
  { echo "windows-deps: zlib for mingw-w64 is missing (Debian package libz-mingw-w64-dev)" >&2; exit 1; }

mkdir -p "$apt_root/lists/partial" "$apt_root/archives/partial" "$apt_root/parts" "$prefix" "$deps/src"
cat > "$apt_root/sources.list" <<LIST
deb-src http://deb.debian.org/debian $suite main
deb-src http://deb.debian.org/debian $suite-updates main
deb-src http://deb.debian.org/debian-security $suite-security main
LIST
: > "$apt_root/status"
apt_opts=(-o "Dir::Etc::SourceList=$apt_root/sources.list" -o "Dir::Etc::SourceParts=$apt_root/parts"
          -o "Dir::State=$apt_root" -o "Dir::State::Lists=$apt_root/lists"
          -o "Dir::State::status=$apt_root/status" -o "Dir::Cache=$apt_root"
          -o "Dir::Cache::archives=$apt_root/archives" -o "Debug::NoLocking=1"
          -o "APT::Sandbox::User=$(id -un)")

lists_ready=0
refresh_lists() {
  [ "$lists_ready" = 1 ] && return
  echo "windows-deps: reading Debian's source lists ($suite)"  >&2
  apt-get "${apt_opts[@]}" -q update >"$apt_root/update.log" 2>&1 ||
    { cat "$apt_root/update.log" >&2; echo "windows-deps: apt-get update failed" >&2; exit 1; }
  lists_ready=1
}

# version PACKAGE: the newest version of a source package in our lists
version() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1
}

# fetch PACKAGE: unpacks the source package once per version, prints its folder
fetch() {
  local pkg=$1 ver dir
  if [ "${WINDOWS_DEPS_REFRESH:-0}" = 1 ] || ! ls "$deps/src/$pkg"-*/.unpacked >/dev/null 2>&1; then
    refresh_lists
    ver=$(version "$pkg")
    [ -n "$ver" ] || { echo "windows-deps: no source package '$pkg' in $suite" >&2; exit 1; }
    dir=$deps/src/$pkg-$ver
    if [ ! -f "$dir/.unpacked" ]; then
      rm -rf "$dir" "$deps/download"; mkdir -p "$deps/download"
      (cd "$deps/download" && apt-get "${apt_opts[@]}" -q source --download-only "$pkg=$ver" >&2 &&
       dpkg-source --no-check -x ./*.dsc "$dir" >&2) ||
        { echo "windows-deps: could not fetch the source of $pkg $ver" >&2; exit 1; }
      rm -rf "$deps/download"
      touch "$dir/.unpacked"
    fi
  else
    dir=$(ls -d "$deps/src/$pkg"-*/ | sort -V | tail -1); dir=${dir%/}
  fi
  echo "$dir"
}

# cmake_lib NAME SOURCE OPTIONS...: configures, builds and installs one library into the prefix
cmake_lib() {
  local name=$1 src=$2; shift 2
  local stamp=$prefix/.built-$(basename "$src")
  [ -f "$stamp" ] && return
  echo "windows-deps: building $(basename "$src") for Windows"
  rm -rf "$deps/build-$name"
  cmake -S "$src" -B "$deps/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DLUMETRA_WINDOWS_DEPS="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_COMPILER_LAUNCHER="$(command -v ccache || true)" "$@" \
    >"$deps/build-$name.log" 2>&1 &&
  cmake --build "$deps/build-$name" -j "$jobs" >>"$deps/build-$name.log" 2>&1 &&
  cmake --install "$deps/build-$name" >>"$deps/build-$name.log" 2>&1 ||
    { tail -30 "$deps/build-$name.log" >&2; echo "windows-deps: building $name failed" >&2; exit 1; }
  rm -rf "$deps/build-$name"
  rm -f "$prefix/.built-$name"-*
  touch "$stamp"
}

httplib=$(fetch cpp-httplib)
mkdir -p "$prefix/include"
cp "$httplib/httplib.h" "$prefix/include/httplib.h"
# JSON for Modern C++ is one set of headers for every target: Debian's own
[ -f /usr/include/nlohmann/json.hpp ] ||
  { echo "windows-deps: nlohmann/json.hpp is missing (Debian package nlohmann-json3-dev)" >&2; exit 1; }
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"

curl=$(fetch curl)
cmake_lib curl "$curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
  -DHTTP_ONLY=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF

libzip=$(fetch libzip)
cmake_lib libzip "$libzip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF

echo "$prefix"
