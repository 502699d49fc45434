#!/usr/bin/env bash
# Load on the HTTP server: /api/health and /api/state of a 20,000-game library, each at 256
# connections for DURATION, with wrk. Prints per route the requests per second, errors
# (connect, read, write, time-out, non-2xx), latency p50/p99/max, and the server's peak memory.
# Figures only, no pass or fail.
#
#   bench/http_load.sh [BINARY] [DURATION] [CONNECTIONS] [ROUTE...]
#   (defaults: build/lumetra, 30s, 256; wrk comes with scripts/install-deps.sh bench; without
#   it bench/http_load.py stands in, with far lower request rates of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/lumetra}"
duration="${2:-30s}"
connections="${3:-256}"
shift $(( $# < 3 ? $# : 3 ))
routes=("$@")
[ $# -gt 0 ] || routes=(/api/health /api/state)
port="${LUMETRA_BENCH_PORT:-18777}"
[ -x "$binary" ] || { echo "http_load: no program at $binary (build it first)" >&2; exit 2; }

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
python3 bench/make_state_data.py "$work/appdata" 20000
APPDATA="$work/appdata" LUMETRA_PORT="$port" "$binary" --serve 2>"$work/server.log" &
server=$!
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/api/health" >/dev/null && break
  sleep 0.1
done
curl -sf -o "$work/state.json" "http://127.0.0.1:$port/api/state"
echo "server pid $server; /api/state is $(stat -c %s "$work/state.json") bytes; $connections connections, $duration per route"

# wrk's own report per request: latency percentiles and every kind of error
cat > "$work/report.lua" <<'LUA'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("requests %d  rps %.1f  errors connect %d read %d write %d timeout %d status %d\n",
    summary.requests, summary.requests / (summary.duration / 1e6), e.connect, e.read, e.write,
    e.timeout, e.status))
  io.write(string.format("latency p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
LUA

peak_kb() { awk '/^VmHWM/ {print $2}' "/proc/$server/status"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$server/status"; }
echo "memory at start: rss $(( $(rss_kb) / 1024 )) MB"
for route in "${routes[@]}"; do
  echo "== $route"
  if command -v wrk >/dev/null; then
    wrk -t 2 -c "$connections" -d "$duration" --timeout 10s -s "$work/report.lua" \
        -H "Host: 127.0.0.1:$port" "http://127.0.0.1:$port$route" | sed -n '/^requests\|^latency/p'
  else
    echo "(wrk missing: bench/http_load.py measures instead)"
    python3 bench/http_load.py "http://127.0.0.1:$port$route" "$connections" "${duration%s}"
  fi
  echo "memory: rss $(( $(rss_kb) / 1024 )) MB, peak $(( $(peak_kb) / 1024 )) MB"
done
