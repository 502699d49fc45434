#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers, lowest first:
#   util  <-  platform  <-  lumetra (the feature modules)  <-  lumetra/server  <-  app
# and the master server stands beside the program: it may use util and platform only.
set -euo pipefail
cd "$(dirname "$0")/.."

awk '
  function rank(path) {
    if (path ~ /^util\//) return 0
    if (path ~ /^platform\//) return 1
    if (path ~ /^lumetra\/server\//) return 3
    if (path ~ /^lumetra\//) return 2
    if (path ~ /^app\//) return 4
    if (path ~ /^master\//) return 5
    return -1
  }
  FNR == 1 { files++; own = rank(substr(FILENAME, 5)) }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    theirs = rank(inc)
    if (theirs < 0) next
    ok = (own == 5) ? (theirs <= 1 || theirs == 5) : (theirs <= own)
    if (!ok) { printf "layers: %s includes \"%s\", a higher layer\n", FILENAME, inc > "/dev/stderr"; bad++ }
  }
  END {
    if (bad) { printf "layers: %d upward include(s)\n", bad > "/dev/stderr"; exit 1 }
    printf "layers: %d files, no upward include\n", files
  }' $(find src -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)
