#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers, lowest first:
#   util  <-  platform  <-  lumetra (the feature modules)  <-  lumetra/server  <-  app
# and the master server stands beside the program: it may use util and platform only.
# Operating-system headers and tests of _WIN32 belong to src/platform/ alone.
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
  FNR == 1 { files++; own = rank(substr(FILENAME, 5)); in_platform = (FILENAME ~ /^src\/platform\//) }
  !in_platform && /^[ \t]*#[ \t]*include[ \t]*</ {
    sys = $0; sub(/^[^<]*</, "", sys); sub(/>.*/, "", sys)
    if (sys ~ /^(unistd|fcntl|dirent|pwd|grp|spawn|signal|poll|netdb|dlfcn|termios|windows|winsock2|ws2tcpip|shlobj|io|direct)\.h$/ ||
        sys ~ /^(sys|netinet|arpa|linux|X11)\//) {
      printf "layers: %s includes <%s>, an operating-system header outside src/platform/\n", FILENAME, sys > "/dev/stderr"; bad++
    }
  }
  !in_platform && /_WIN32/ {
    printf "layers: %s:%d tests _WIN32 outside src/platform/\n", FILENAME, FNR > "/dev/stderr"; bad++
  }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    theirs = rank(inc)
    if (theirs < 0) next
    ok = (own == 5) ? (theirs <= 1 || theirs == 5) : (theirs <= own)
    if (!ok) { printf "layers: %s includes \"%s\", a higher layer\n", FILENAME, inc > "/dev/stderr"; bad++ }
  }
  END {
    if (bad) { printf "layers: %d fault(s)\n", bad > "/dev/stderr"; exit 1 }
    printf "layers: %d files, no upward include, operating-system headers only in src/platform/\n", files
  }' $(find src -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)
