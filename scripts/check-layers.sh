#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers, lowest first:
#   util  <-  platform  <-  lumetra (the feature modules)  <-  lumetra/server  <-  app
# and the master server stands beside the program: it may use util and platform only.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {  # the layer of a path under src/, or of an include written from src/
  case "$1" in
    util/*) echo 0 ;;
    platform/*) echo 1 ;;
    lumetra/server/*) echo 3 ;;
    lumetra/*) echo 2 ;;
    app/*) echo 4 ;;
    master/*) echo 5 ;;
    *) echo -1 ;;
  esac
}

bad=0
files=0
while IFS= read -r file; do
  files=$((files + 1))
  rel=${file#src/}
  own=$(rank "$rel")
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    theirs=$(rank "$inc")
    [ "$theirs" -ge 0 ] || continue
    if [ "$own" -eq 5 ]; then
      ok=$([ "$theirs" -le 1 ] || [ "$theirs" -eq 5 ] && echo 1 || echo 0)
    else
      ok=$([ "$theirs" -le "$own" ] && echo 1 || echo 0)
    fi
    if [ "$ok" != 1 ]; then
      echo "layers: $file includes \"$inc\", a higher layer" >&2
      bad=$((bad + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)

[ "$bad" -eq 0 ] || { echo "layers: $bad upward include(s)" >&2; exit 1; }
echo "layers: $files files, no upward include"
