#!/usr/bin/env bash
# Compiles the Windows side of the platform layer (src/platform/windows/) and the portable
# platform sources against the Windows headers of Debian's mingw-w64 cross compiler: a syntax
# and type check, so the Windows code is never written blind. Nothing is linked or run.
#   scripts/check-windows.sh    one line when every file compiles, else the compiler's messages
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

failed=0
for f in "${files[@]}"; do
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Isrc "$f"; then
    echo "windows check: $f does not compile for Windows" >&2
    failed=$((failed + 1))
  fi
done
[ "$failed" -eq 0 ] || { echo "windows check: $failed of ${#files[@]} file(s) failed" >&2; exit 1; }
echo "windows check: ${#files[@]} platform sources ($(ls src/platform/windows/*.cpp | wc -l) in windows/) compile with $cxx"
