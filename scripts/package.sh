#!/usr/bin/env bash
# Builds the packages users install:
#   <build>/package/lumetra-<version>-linux-x86_64.tar.gz   the relocatable archive (install.sh)
#   <build>/package/lumetra-<version>-linux-x86_64.zip      the same files as an update package,
#                                                            with .sig beside it when signed
#   <build>/package/lumetra_<version>_<arch>.deb             through CPack, for the package manager
# usage: scripts/package.sh [build folder]   (UPDATE_SIGNING_KEY=private.pem signs the update
# package and builds the matching public key into the program)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-2}
version=$(sed -n 's/^set(LUMETRA_CLIENT_VERSION \(.*\))$/\1/p' cmake/Packaging.cmake)
out=$build/package
name=lumetra-$version-linux-$(uname -m)

key_args=()
if [ -n "${UPDATE_SIGNING_KEY:-}" ]; then
  mkdir -p "$build"
  openssl pkey -in "$UPDATE_SIGNING_KEY" -pubout -out "$build/update-key.pub.pem"
  key_args=(-DLUMETRA_UPDATE_KEY="$(realpath "$build")/update-key.pub.pem")
else
  key_args=(-DLUMETRA_UPDATE_KEY=)
  echo "package: UPDATE_SIGNING_KEY is not set: the update package is not signed, and the" >&2
  echo "         program accepts no update packages" >&2
fi
cmake -S . -B "$build" -G Ninja "${key_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target lumetra lumetra-desktop lumetra-master

rm -rf "$out" && mkdir -p "$out/$name"
tree=$out/$name
cp "$build/lumetra-desktop" "$build/lumetra" "$tree/"
strip --strip-debug "$tree/lumetra-desktop" "$tree/lumetra" 2>/dev/null || true
cp -r web "$tree/web"
cp packaging/install.sh "$tree/install.sh"
cp packaging/lumetra.png "$tree/lumetra.png"
chmod 755 "$tree/install.sh" "$tree/lumetra-desktop" "$tree/lumetra"
printf '{\n  "packaged": true,\n  "kind": "archive",\n  "version": "%s"\n}' "$version" \
  >"$tree/lumetra-package.json"

(cd "$out" && tar czf "$name.tar.gz" "$name")
(cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")
if [ -n "${UPDATE_SIGNING_KEY:-}" ]; then
  openssl pkeyutl -sign -rawin -inkey "$UPDATE_SIGNING_KEY" -in "$out/$name.zip" | base64 -w0 \
    >"$out/$name.zip.sig"
fi
(cd "$build" && cpack -G DEB -B "$PWD/package" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls -1 "$out"
