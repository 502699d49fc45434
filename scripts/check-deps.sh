#!/usr/bin/env bash
# Checks that a new Debian machine gets everything the build and the tests use from the install
# lists of scripts/install-deps.sh: every file from outside the tree that the compiler read, every
# shared library the built programs load, every program and emulator core the tests start, and
# every npm package the browser tests and the linter import.
#   scripts/check-deps.sh BUILD_DIR             check; one line when all is covered
#   scripts/check-deps.sh --drop PKG BUILD_DIR  the same with PKG taken out of the lists (shows
#                                               that a missing package is caught and named)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

drop=""
if [ "${1:-}" = --drop ]; then drop="$2"; shift 2; fi
build="${1:?usage: scripts/check-deps.sh [--drop PKG] BUILD_DIR}"
build=$(cd "$build" && pwd)

fail() { echo "dependency check: $*" >&2; exit 1; }
for tool in dpkg dpkg-query apt-cache ninja ldd; do
  command -v "$tool" >/dev/null 2>&1 || fail "'$tool' is not available, so nothing can be checked"
done
[ -f "$build/build.ninja" ] || fail "no build in $build"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. The packages a new machine gets: the install lists and all they depend on, installed or not
#    pulled in by anything else; plus what every Debian system has (priority required).
scripts/install-deps.sh --list test | tr ' ' '\n' | grep -v '^$' | grep -vxF "${drop:-//}" \
  > "$work/listed" || true
[ -s "$work/listed" ] || fail "scripts/install-deps.sh --list printed no packages"
xargs apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances < "$work/listed" 2>/dev/null \
  | grep -v '^ ' | tr -d '<>' | sed 's/:.*//' > "$work/closure" || true
dpkg-query -W -f='${Package} ${Priority} ${Essential}\n' \
  | awk '$2 == "required" || $3 == "yes" { print $1 }' >> "$work/closure"
sort -u -o "$work/closure" "$work/closure"

# 2. Files from outside the tree: headers the compiler read, libraries the programs load.
ninja -C "$build" -t deps 2>/dev/null | awk '/^    \// { print $1 }' > "$work/files.raw"
programs=$(find "$build" -type f -perm -u+x \( -name 'lumetra*' -o -name 'unit_*' \
  -o -name 'integration_*' -o -name 'bench_*' \) 2>/dev/null)
for p in $programs; do
  ldd "$p" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
done >> "$work/files.raw"
# 3. Programs and cores the tests start.
for prog in retroarch 7zz chromium Xvfb dbus-daemon node npm xdg-open x86_64-w64-mingw32-g++-posix \
            openbox xprop xwininfo xdotool; do
  found=$(command -v "$prog" 2>/dev/null) || fail "the tests start '$prog', which is not installed"
  echo "$found" >> "$work/files.raw"
done
ls /usr/lib/*/libretro/nestopia_libretro.so /usr/lib/*/libretro/mgba_libretro.so \
  >> "$work/files.raw" 2>/dev/null || fail "the tests start the nestopia and mgba cores, which are not installed"
# Inside the tree (source, build, node_modules) is the project's own.
grep -v -e "^$top/" -e "^$build/" "$work/files.raw" | sort -u > "$work/files"

# Each file's package: as named, with '..' folded, with links resolved, and across /usr-merge.
realpath -m -s $(cat "$work/files") > "$work/lexical"
realpath -m $(cat "$work/files") > "$work/resolved"
paste "$work/files" "$work/files" "$work/lexical" "$work/resolved" | awk -F'\t' '{
  for (i = 2; i <= 4; i++) {
    c = $i; print $1 "\t" c
    if (c ~ /^\/usr\/(lib|bin|sbin)\//) print $1 "\t" substr(c, 5)
    else if (c ~ /^\/(lib|bin|sbin)\//) print $1 "\t/usr" c
  }
}' > "$work/candidates"
awk -F'\t' '
  FNR == 1 && FILENAME ~ /\.list$/ { pkg = FILENAME; sub(/.*\//, "", pkg); sub(/\.list$/, "", pkg); sub(/:.*/, "", pkg) }
  FILENAME ~ /\.list$/ { owner[$0] = pkg; next }
  !($1 in found) && ($2 in owner) { found[$1] = owner[$2] }
  { seen[$1] = 1 }
  END { for (f in seen) print f "\t" (f in found ? found[f] : "") }
' /var/lib/dpkg/info/*.list "$work/candidates" | sort > "$work/owners"

problems=0
count=$(wc -l < "$work/owners")
while IFS=$'\t' read -r f pkg; do
  if [ -z "$pkg" ]; then
    echo "dependency check: $f belongs to no Debian package" >&2
    problems=$((problems + 1))
  elif ! grep -qxF "$pkg" "$work/closure"; then
    echo "dependency check: missing $pkg (for $f): add it to scripts/install-deps.sh" >&2
    problems=$((problems + 1))
  fi
done < "$work/owners"
packages=$(cut -f2 "$work/owners" | grep -v '^$' | sort -u | wc -l)

# 4. npm: every bare import of the browser tests and the linter is declared and locked.
npm_count=0
for mod in $(grep -rhoE "(from|import\() *['\"][^'\"./][^'\"]*['\"]" tests/ui eslint.config.js \
               | sed -E "s/.*['\"]([^'\"]+)['\"]/\1/" | grep -v '^node:' | sort -u); do
  name=$mod
  case "$mod" in @*/*) name=$(echo "$mod" | cut -d/ -f1-2) ;; */*) name=${mod%%/*} ;; esac
  npm_count=$((npm_count + 1))
  if ! grep -q "\"$name\"" package.json; then
    echo "dependency check: the browser tests import '$name', which package.json does not list" >&2
    problems=$((problems + 1))
  elif ! grep -q "\"node_modules/$name\"" package-lock.json; then
    echo "dependency check: '$name' is in package.json but not in package-lock.json (run npm install)" >&2
    problems=$((problems + 1))
  fi
done

# 5. Versions: a listed package installed here from outside the distribution (another
#    repository, or a version the mirror no longer has) is not what a new machine gets.
#    Told, not failed: the tests must still pass with the distribution's version.
xargs apt-cache policy < "$work/listed" 2>/dev/null | awk '
  /^[^ ].*:$/ { pkg = $1; sub(/:$/, "", pkg); next }
  /^ \*\*\* / { version = $2; here = 1; next }
  /^     [^ ]/ { version = $1; here = 0; next }
  /^        [0-9]+ / {
    if ($2 ~ /dpkg\/status/) { if (here) installed[pkg] = version; next }
    if (here) archived[pkg] = 1
    if (!(pkg in offered)) offered[pkg] = version
  }
  END {
    for (p in installed)
      if (!(p in archived)) print p "\t" installed[p] "\t" (p in offered ? offered[p] : "none")
  }
' | sort > "$work/outside" || true
while IFS=$'\t' read -r pkg here new; do
  echo "dependency check: note: $pkg $here here is not a version the distribution offers;" \
       "a new machine gets $new"
done < "$work/outside"

[ "$problems" -eq 0 ] || fail "$problems problem(s); a new machine would not build or test"
echo "dependency check: $count outside files from $packages Debian packages and $npm_count npm" \
     "imports, all from the install lists ($(wc -l < "$work/listed") packages listed)"
