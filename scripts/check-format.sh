#!/usr/bin/env bash
# Fails when a C++ line added or changed since the house style was set (.clang-format) does
# not follow it. Older lines are left as they are, so history stays readable; a file someone
# touches is held to the style only where it was touched.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v git-clang-format >/dev/null 2>&1 && ! git clang-format -h >/dev/null 2>&1; then
  echo "format: git clang-format is not installed (package clang-format)" >&2
  exit 1
fi
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "format: not a git checkout; nothing to compare with"
  exit 0
fi
base=$(git log --diff-filter=A --format=%H -- .clang-format | tail -n 1)
if [ -z "$base" ]; then
  echo "format: the commit that set the style is not in this clone (shallow?); not checked"
  exit 0
fi
# the parent of that commit: the style's own commit is held to it too
if git rev-parse -q --verify "$base^" >/dev/null; then base="$base^"; fi
out=$(git clang-format --style=file --diff --extensions cpp,hpp,h "$base" -- src tests bench 2>&1 || true)
case "$out" in
  ""|*"no modified files to format"*|*"did not modify any files"*)
    echo "format: every C++ line changed since the style was set follows .clang-format" ;;
  *)
    printf '%s\n' "$out" | head -n 200 >&2
    echo "format: the lines above do not follow .clang-format (git clang-format $base fixes them)" >&2
    exit 1 ;;
esac
