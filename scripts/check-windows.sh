#!/usr/bin/env bash
# Compiles the Windows side of the platform layer (src/platform/windows/) and the portable
# platform sources against the Windows headers of Debian's mingw-w64 cross compiler: a syntax
# and type check, so the Windows code is never written blind. Nothing is linked or run, but
# given the build's core library, every platform function the Linux side defines must be
# defined by the Windows side as well, or a Windows build would fail to link.
#   scripts/check-windows.sh [liblumetra_core.a]
#   one line when every file compiles, else the compiler's messages
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null 2>&1 ||
  { echo "windows check: '$cxx' is not installed (Debian package g++-mingw-w64-x86-64-posix)" >&2; exit 1; }

shopt -s nullglob
files=(src/platform/*.cpp src/platform/windows/*.cpp)
[ -n "$(ls src/platform/windows/*.cpp 2>/dev/null)" ] ||
  { echo "windows check: no source in src/platform/windows/" >&2; exit 1; }

# the build takes src/platform/linux/ or windows/ whole: both must hold the same files
for f in src/platform/linux/*.cpp src/platform/windows/*.cpp; do
  other=src/platform/linux; [ "${f#src/platform/linux/}" != "$f" ] && other=src/platform/windows
  [ -f "$other/$(basename "$f")" ] ||
    { echo "windows check: $f has no counterpart in $other/" >&2; exit 1; }
done

objects=$(mktemp -d)
trap 'rm -rf "$objects"' EXIT
# one compiler per core; each object is named after its folder and file
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -I{} sh -c '
    out="$2/$(echo "$1" | tr / _).o"
    "$0" -std=c++20 -c -O0 -Wall -Wextra -Werror -Isrc "$1" -o "$out" ||
      echo "windows check: $1 does not compile for Windows" >&2' "$cxx" {} "$objects" \
  2>&1 | tee "$objects/log"
failed=$(grep -c "^windows check: .* does not compile" "$objects/log" || true)
[ "$failed" -eq 0 ] || { echo "windows check: $failed of ${#files[@]} file(s) failed" >&2; exit 1; }

if [ -n "${1:-}" ]; then
  platform_functions() { "$1" -C --defined-only "${@:2}" | sed -n 's/.* T \(lumetra::platform::[^(]*\)(.*/\1/p' | sort -u; }
  missing=$(comm -23 <(platform_functions nm "$1") \
                     <(platform_functions x86_64-w64-mingw32-nm "$objects"/*.o))
  [ -z "$missing" ] || {
    echo "windows check: the Linux side defines these and the Windows side does not:" >&2
    echo "$missing" >&2
    exit 1
  }
fi
echo "windows check: ${#files[@]} platform sources ($(ls src/platform/windows/*.cpp | wc -l) in windows/) compile with $cxx"
