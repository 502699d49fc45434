#!/usr/bin/env python3
"""Screenshot encoding of a 3840x2160 frame (scale to 1280 wide, deflate at level 6, PNG
chunks, Base64 data URL) next to Python's zlib.compress of the same raw rows at the same
level, in one run (processor time of each, median of five). Figures only.

    bench/png_vs_zlib.py [BENCH_BINARY]   (default build-bench/bench/bench_overlay)
"""
import json
import subprocess
import sys
import tempfile
import time
import zlib

binary = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench/bench_overlay"
with tempfile.NamedTemporaryFile() as rows_file:
    subprocess.run([binary, "--dump-rows", rows_file.name], check=True)
    rows = open(rows_file.name, "rb").read()
out = subprocess.run([binary, "--benchmark_filter=BM_ScaleEncode4K", "--benchmark_format=json",
                      "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                     check=True, capture_output=True, text=True).stdout
runs = json.loads(out)["benchmarks"]
median = next(b for b in runs if b.get("aggregate_name") == "median")
# processor time on both sides: the machine may be shared with other work
ours_ms = median["cpu_time"]  # reported in milliseconds
url_bytes = int(median["data_url_bytes"])

times = []
for _ in range(5):
    start = time.process_time()
    packed = zlib.compress(rows, 6)
    times.append((time.process_time() - start) * 1000)
times.sort()
python_ms = times[len(times) // 2]
print(f"raw rows: {len(rows)} bytes (1280x720 RGB + filter bytes)")
print(f"lumetra scale + deflate + PNG + data URL: {ours_ms:.1f} ms, data URL {url_bytes} bytes")
print(f"python zlib.compress(rows, 6):            {python_ms:.1f} ms, {len(packed)} bytes")
print(f"ratio: {ours_ms / python_ms:.2f}x (goal <= 1.2x)")
