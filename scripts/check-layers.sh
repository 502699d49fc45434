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

# Two rules of the code beside the layers:
# - a catch-all belongs at a thread or event-loop boundary, where it logs; so every
#   `catch (...)` block logs (a call whose name has "log" in it), rethrows, or hands the
#   exception on (std::current_exception);
# - no identifier starts with an underscore and a capital letter (the compiler's own names),
#   other than the C library's and SDL's.
perl -0777 -ne '
  my $text = $_;
  $text =~ s{/\*.*?\*/}{ my $c = $&; $c =~ s/[^\n]//g; $c }gse;  # comments out, lines kept
  $text =~ s{//[^\n]*}{}g;
  $text =~ s{"(?:\\.|[^"\\\n])*"}{""}g;
  while ($text =~ /catch\s*\(\s*\.\.\.\s*\)\s*\{/g) {
    my ($open, $depth, $i) = (pos($text), 1, pos($text));
    while ($depth && $i < length $text) {
      my $c = substr($text, $i++, 1);
      $depth++ if $c eq "{";
      $depth-- if $c eq "}";
    }
    my $body = substr($text, $open, $i - $open - 1);
    next if $body =~ /log\w*\s*\(|fprintf\s*\(\s*stderr|\bthrow\b|current_exception|rethrow_exception/;
    next if $ARGV eq "src/util/failure_log.cpp";  # the logger itself names the failure
    my $line = 1 + (substr($text, 0, $open) =~ tr/\n//);
    print STDERR "layers: $ARGV:$line catch (...) neither logs nor rethrows\n";
    $bad++;
  }
  while ($text =~ /(?<![\w.>:])(_[A-Z]\w*)/g) {
    my $name = $1;
    next if $name =~ /^(_Exit|_SC_\w+|_SDL_\w+|_WIN32|_WIN64|_MSC_VER|_GNU_SOURCE|_POSIX_\w+|_FILE_OFFSET_BITS)$/;
    my $line = 1 + (substr($text, 0, pos($text)) =~ tr/\n//);
    print STDERR "layers: $ARGV:$line $name starts with an underscore and a capital\n";
    $bad++;
  }
  END {
    if ($bad) { print STDERR "layers: $bad fault(s) of the code rules\n"; exit 1 }
    print "layers: every catch-all logs or rethrows; no _Capital names\n";
  }
' $(find src -name '*.cpp' -o -name '*.hpp' -o -name '*.h' | sort)
