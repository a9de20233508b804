#!/usr/bin/env bash
# `make bench-node`: the load kit (bench/load, quillon-load) against a fresh
# node (see scripts/node-lib.sh for how it differs from `make dev`). Prints a
# table with the goals beside the figures.
#   scripts/bench-node.sh [BUILD_DIR [quillon-load options...]]
# BENCH_URL measures a node already running there instead (any node with the
# Ethereum HTTP JSON-RPC API), with BENCH_KEY (hex) as the funded account
# (default: make dev's key) and BENCH_CHAIN_ID (default: its eth_chainId):
#   BENCH_URL=http://127.0.0.1:8545 BENCH_KEY=... make bench-node
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
shift || true
source "$root/scripts/node-lib.sh"
if [[ -n ${BENCH_URL:-} ]]; then
  echo "the node at $BENCH_URL, from $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  exec "$build/bench/quillon-load" --rpc "$BENCH_URL" --key "${BENCH_KEY:-$dev_key}" \
    ${BENCH_CHAIN_ID:+--chain_id "$BENCH_CHAIN_ID"} "$@"
fi
start_node "$build"
echo "quillon $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?') ($(basename "$build")) on" \
  "$(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
"$load" --rpc "http://127.0.0.1:$http" --key "$dev_key" "$@"
