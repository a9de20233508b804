#!/usr/bin/env bash
# Runs every benchmark program of a build directory.
set -euo pipefail
build=${1:-build-release}
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
