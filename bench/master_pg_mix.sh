#!/usr/bin/env bash
# The client mix (bench/master_client_mix.py) against two lumetra-master lobby processes on one
# PostgreSQL database: a server of its own (initdb into a temporary folder, a Unix socket only,
# run as nobody when started as root), both processes on one data folder.
#   bench/master_pg_mix.sh BUILD_DIR [--accounts N]
set -euo pipefail
build=$(cd "${1:?usage: bench/master_pg_mix.sh BUILD_DIR [mix options]}" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d)
as_pg=()
if [ "$(id -u)" = 0 ]; then
  chown nobody:nogroup "$work"
  as_pg=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"${as_pg[@]}" "$pgbin/initdb" -D "$work/pg" -U lumetra -A trust -E UTF8 --locale=C --no-sync >"$work/initdb.log"
"${as_pg[@]}" "$pgbin/postgres" -D "$work/pg" -k "$work" -h '' -c max_connections=100 \
  2>"$work/pg.log" &
pids+=($!)
for _ in $(seq 100); do "$pgbin/pg_isready" -q -h "$work" && break; sleep 0.1; done
db="postgresql://lumetra@/postgres?host=$work"

ports=()
for i in 0 1; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$build/lumetra-master" --data "$work/data" --database "$db" --bind 127.0.0.1 --http-port "$port" \
    --udp-port 0 --open-signup --quiet --limit pbkdf2_iterations=1000 --limit signups_per_hour=100000 \
    --limit hashes_per_address=100000 --limit hash_queue=1000 --limit hash_waiting_per_address=1000 \
    --limit announces_per_address=100000 --limit connections_per_address=100000 \
    --limit session_expiry_s=600 2>>"$work/master$i.log" &
  pids+=($!)
  ports+=("$port")
done
for port in "${ports[@]}"; do
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/health" >/dev/null && break; sleep 0.1; done
done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/master_client_mix.py" "http://127.0.0.1:${ports[0]},http://127.0.0.1:${ports[1]}" "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
