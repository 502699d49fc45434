#!/usr/bin/env bash
# The server's side of a large library (100,000 games by default, with play time, counts and
# last-played for every game and custom names for one in ten): start until /api/health
# answers, the first session and library answers after a start, a reload that has the
# versions (304), one configuration change (a favourite, a setting, the play time written when
# a game ends) until its answer is in, the session answer after it, and the server's memory
# with the library loaded. Then the scan of a tree of as many files against
# find -printf '%s %p\n', the walk alone and the whole /api/scan route. Medians of RUNS runs,
# with the load average at the time. Figures only, no pass or fail.
#
#   bench/scale_bench.sh [BINARY] [GAMES] [RUNS]
#   (defaults: build-bench/lumetra, 100000, 5; build it with `make bench` or
#   cmake -DCMAKE_BUILD_TYPE=Release -DLUMETRA_BENCH=ON and the target lumetra)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build-bench/lumetra}"
games="${2:-100000}"
runs="${3:-5}"
port="${LUMETRA_BENCH_PORT:-18787}"
url="http://127.0.0.1:$port"
[ -x "$binary" ] || { echo "scale_bench: no program at $binary (build it first)" >&2; exit 2; }

work=$(mktemp -d)
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# seconds of one request, as curl measures it, in milliseconds
timed() { curl -s -o /dev/null -w '%{time_total}\n' "$@" | awk '{ printf "%.1f\n", $1 * 1000 }'; }

python3 bench/make_state_data.py "$work/appdata" "$games"
cp "$work/appdata/Lumetra/config.json" "$work/config.json.orig"

# Starts the server on the data and waits (bounded) for /api/health; the milliseconds it took
# go to $start_ms (not printed: the server must stay this shell's child to be stopped).
start_ms=0
start_server() {
  local started
  started=$(now_ms)
  APPDATA="$work/appdata" LUMETRA_PORT="$port" "$binary" --serve 2>/dev/null >/dev/null &
  server=$!
  for _ in $(seq 3000); do
    curl -sf -o /dev/null "$url/api/health" && break
    sleep 0.005
  done
  start_ms=$(( $(now_ms) - started ))
}

echo "== $games games, $runs runs, load average $(load)"
health=() session=() library=() state=()
for _ in $(seq "$runs"); do
  cp "$work/config.json.orig" "$work/appdata/Lumetra/config.json"
  start_server
  health+=("$start_ms")
  session+=("$(timed "$url/api/session")")
  library+=("$(timed "$url/api/library")")
  state+=("$(timed "$url/api/state")")
  stop_server
done
echo "start until /api/health answers: $(printf '%s\n' "${health[@]}" | median) ms"
echo "first /api/session after start: $(printf '%s\n' "${session[@]}" | median) ms"
echo "then /api/library: $(printf '%s\n' "${library[@]}" | median) ms"
echo "then /api/state (the old single answer): $(printf '%s\n' "${state[@]}" | median) ms"

cp "$work/config.json.orig" "$work/appdata/Lumetra/config.json"
start_server
curl -s -D "$work/lib.h" -o "$work/lib.json" "$url/api/library"
curl -s -D "$work/ses.h" -o "$work/ses.json" "$url/api/session"
lib_tag=$(awk 'tolower($1) == "etag:" { print $2 }' "$work/lib.h" | tr -d '\r')
ses_tag=$(awk 'tolower($1) == "etag:" { print $2 }' "$work/ses.h" | tr -d '\r')
echo "answers: /api/library $(stat -c %s "$work/lib.json") bytes, /api/session $(stat -c %s "$work/ses.json") bytes"
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$server/status")
echo "server memory with the library loaded: $((rss / 1024)) MB (VmRSS)"

reload=() favourite=() setting=() played=() after=() lib_after=()
game=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["games"][7]["id"])' "$work/lib.json")
for i in $(seq "$runs"); do
  reload+=("$(timed -H "If-None-Match: $lib_tag" "$url/api/library")")
  favourite+=("$(timed -H 'Content-Type: application/json' -d "{\"game_id\": \"$game\"}" "$url/api/shortcut")")
  setting+=("$(timed -H 'Content-Type: application/json' -d "{\"theme\": {\"accent\": \"#12345$i\"}}" "$url/api/config?answer=changed")")
  # what the statistics write when a game ends: the whole play-time map, one entry changed
  python3 -c 'import json,sys; m=json.load(open(sys.argv[1]))["config"]["playtime"]; m[sys.argv[2]]=m.get(sys.argv[2],0)+60+int(sys.argv[3]); json.dump({"playtime": m}, open(sys.argv[4], "w"))' \
    "$work/ses.json" "$game" "$i" "$work/played.json"
  played+=("$(timed -H 'Content-Type: application/json' --data-binary "@$work/played.json" "$url/api/config?answer=changed")")
  after+=("$(timed -H "If-None-Match: $ses_tag" "$url/api/session")")
  lib_after+=("$(timed -H "If-None-Match: $lib_tag" "$url/api/library")")
done
echo "reload of the library with its version (304): $(printf '%s\n' "${reload[@]}" | median) ms"
echo "a favourite (POST /api/shortcut): $(printf '%s\n' "${favourite[@]}" | median) ms"
echo "a setting (POST /api/config?answer=changed): $(printf '%s\n' "${setting[@]}" | median) ms"
echo "a play time, the whole map sent (POST /api/config?answer=changed): $(printf '%s\n' "${played[@]}" | median) ms"
echo "then /api/session, made again: $(printf '%s\n' "${after[@]}" | median) ms"
echo "then /api/library, unchanged (304): $(printf '%s\n' "${lib_after[@]}" | median) ms"
echo "library answer still 304 after the changes: $(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $lib_tag" "$url/api/library")"
stop_server

# ---- the scan ----
echo "== scan of $games files, load average $(load)"
python3 - "$work/roms" "$games" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
systems = ["NES", "SNES", "GBA", "N64", "Genesis", "PSX", "GB", "GBC"]
ext = {"NES": "nes", "SNES": "sfc", "GBA": "gba", "N64": "z64", "Genesis": "md", "PSX": "chd", "GB": "gb", "GBC": "gbc"}
for i in range(n):
    s = systems[i % len(systems)]
    d = os.path.join(root, s, "Set %d" % (i // 500))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "Adventure of the Long Title Number %d (USA) (Rev 1).%s" % (i, ext[s])), "wb") as f:
        f.write(b"x" * (i % 7))
PY
find "$work/roms" -printf '%s %p\n' >/dev/null  # the tree in the page cache for both
finds=() scans=()
cp "$work/config.json.orig" "$work/appdata/Lumetra/config.json"
start_server
for _ in $(seq "$runs"); do
  started=$(now_ms)
  find "$work/roms" -printf '%s %p\n' >/dev/null
  finds+=($(( $(now_ms) - started )))
  scans+=("$(timed -H 'Content-Type: application/json' -d "{\"folders\": [\"$work/roms\"]}" "$url/api/scan")")
done
stop_server
f=$(printf '%s\n' "${finds[@]}" | median)
s=$(printf '%s\n' "${scans[@]}" | median)
echo "find -printf '%s %p\\n': $f ms; the whole /api/scan route: $s ms ($(awk -v a="$s" -v b="$f" 'BEGIN { printf "%.2f", a / b }')x)"
echo "load average after: $(load)"
