#!/usr/bin/env bash
# Runs every fuzzing harness of a build for the given seconds each, starting from its seed
# corpus in tests/fuzz/corpus/<name>. New inputs go to <build>/corpus/<name>, never into the
# checkout. A finding (crash, sanitizer report, time-out) stops the run with the harness named
# and the input saved beside it.
#   scripts/fuzz-run.sh BUILD SECONDS
set -euo pipefail
build=${1:?build folder}
seconds=${2:?seconds per harness}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
harnesses=("$build"/tests/fuzz/fuzz_*)
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "fuzz-run: no harness in $build/tests/fuzz (configure with -DLUMETRA_FUZZ=ON)" >&2
  exit 1
fi
for harness in "${harnesses[@]}"; do
  name=${harness##*/fuzz_}
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  seeds="$root/tests/fuzz/corpus/$name"
  [ -d "$seeds" ] || { echo "fuzz-run: harness $name has no seed corpus in tests/fuzz/corpus/$name" >&2; exit 1; }
  echo "== $name ($seconds s)"
  if ! "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" "$seeds" >"$build/findings/$name.log" 2>&1; then
    tail -n 60 "$build/findings/$name.log" >&2
    echo "fuzz-run: harness $name found a fault; the input is in $findings/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/findings/$name.log" | tr '\n' ' '
  echo
done
