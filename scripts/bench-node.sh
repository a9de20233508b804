#!/usr/bin/env bash
# `make bench-node`: the load kit (bench/load, quillon-load) against a fresh
# node (see scripts/node-lib.sh for how it differs from `make dev`). Prints a
# table with the goals beside the figures.
#   scripts/bench-node.sh [BUILD_DIR [quillon-load options...]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
shift || true
source "$root/scripts/node-lib.sh"
start_node "$build"
echo "quillon $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?') ($(basename "$build")) on" \
  "$(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
"$load" --rpc "http://127.0.0.1:$http" --key "$dev_key" "$@"
