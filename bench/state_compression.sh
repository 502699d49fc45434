#!/usr/bin/env bash
# /api/state of a 20,000-game library fetched as a browser fetches it (its Accept-Encoding),
# next to nginx serving the same bytes from a file in the same run, and the cost of
# compressing those bytes (gzip at a fast and the default level, brotli at its slowest when
# Python has it) against sending them plain over loopback. Figures only, no pass or fail.
#
#   bench/state_compression.sh [BINARY] [DURATION]
#   (defaults: build/lumetra, 10s; wrk and nginx come with scripts/install-deps.sh bench)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/lumetra}"
duration="${2:-10s}"
port="${LUMETRA_BENCH_PORT:-18777}"
nginx_port=$((port + 1))
accept="gzip, deflate, br, zstd"
[ -x "$binary" ] || { echo "state_compression: no program at $binary (build it first)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
python3 bench/make_state_data.py "$work/appdata" 20000
APPDATA="$work/appdata" LUMETRA_PORT="$port" "$binary" --serve 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/api/health" >/dev/null && break
  sleep 0.1
done
mkdir -p "$work/www"
curl -sf -o "$work/www/state.json" "http://127.0.0.1:$port/api/state"
# nginx's workers run as another user: they must be able to read the file
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/state.json"

echo "== one fetch with Accept-Encoding: $accept (curl, 5 runs, seconds)"
for i in 1 2 3 4 5; do
  curl -s -o /dev/null -H "Accept-Encoding: $accept" \
       -w "lumetra: %{time_total} s, %{size_download} bytes\n" "http://127.0.0.1:$port/api/state"
done

echo "== compressing the same bytes (what an answer would cost the server, and the page to unpack)"
python3 - "$work/www/state.json" <<'PY'
import sys, time, zlib
data = open(sys.argv[1], "rb").read()
def timed(name, pack, unpack):
    start = time.perf_counter(); packed = pack(data); mid = time.perf_counter()
    unpack(packed); end = time.perf_counter()
    print("%-18s %9d bytes  pack %7.1f ms  unpack %6.1f ms" % (name, len(packed), (mid - start) * 1e3, (end - mid) * 1e3))
print("%-18s %9d bytes" % ("plain", len(data)))
timed("gzip level 1", lambda d: zlib.compress(d, 1), zlib.decompress)
timed("gzip level 6", lambda d: zlib.compress(d, 6), zlib.decompress)
try:
    import brotli
    timed("brotli quality 11", lambda d: brotli.compress(d, quality=11), brotli.decompress)
except ImportError:
    print("brotli: no Python module, not measured")
PY

if command -v nginx >/dev/null && command -v wrk >/dev/null; then
  mkdir -p "$work/nginx/logs"
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { application/json json; }
  gzip on;
  gzip_comp_level 1;
  gzip_types application/json;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  pids+=($!)
  sleep 0.5
  echo "== requests per second, 1 thread, 4 connections, $duration, Accept-Encoding: $accept"
  for target in "lumetra http://127.0.0.1:$port/api/state" "nginx http://127.0.0.1:$nginx_port/state.json"; do
    set -- $target
    printf '%-8s ' "$1"
    wrk -t 1 -c 4 -d "$duration" -H "Accept-Encoding: $accept" "$2" |
      awk '/Requests\/sec/ { rate = $2 } /Non-2xx/ { bad = $NF }
           END { print rate " requests/s" (bad ? ", " bad " answers not 2xx (not counted as served)" : "") }'
  done
else
  echo "== nginx or wrk missing (scripts/install-deps.sh bench): the comparison with nginx is left out"
fi
