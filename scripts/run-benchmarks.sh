#!/usr/bin/env bash
# Runs every benchmark of a build folder configured with -DVELMORA_BENCH=ON (target `benchmarks`
# built), then the black-box ones.
# usage: scripts/run-benchmarks.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
for bench in "$build"/bench/*/*_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
echo "== save stall"
/usr/bin/python3 "$root/bench/agent/save_stall.py" "$build/src/velmora/velmora"
echo "== fanout"
/usr/bin/python3 "$root/bench/server/fanout.py" "$build/src/velmora/velmora"
echo "== screen stream"
/usr/bin/python3 "$root/bench/screen/stream_bench.py" "$build/src/velmora/velmora"
echo "== history bytes"
/usr/bin/python3 "$root/bench/server/history_bytes.py" "$build/src/velmora/velmora"
echo "== light start"
/usr/bin/python3 "$root/bench/startup/light_start.py" "$build/src/velmora/velmora"
