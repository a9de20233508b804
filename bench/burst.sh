#!/usr/bin/env bash
# A burst larger than a block: 20,000 transfers sent as fast as the node
# accepts them, into 250 ms blocks of 30,000,000 gas (about 1,428 transfers
# each), from 1 sender and from 4 senders, each on a fresh node, RUNS times
# (default 10). Prints per run the mined rate, the p50 latency and the
# transactions the application refused in decided blocks (failed
# deliveries); exits non-zero when a run did not mine everything.
#   bench/burst.sh [BUILD_DIR [RUNS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
runs=${2:-10}
export QUILLON_BENCH_GAS_LIMIT=0x1c9c380 QUILLON_BENCH_BLOCK_INTERVAL=250ms
source "$root/scripts/node-lib.sh"

failed=0
for workload in transfers transfers4; do
  for run in $(seq 1 "$runs"); do
    start_node "$build"
    out=$("$load" --rpc "http://127.0.0.1:$http" --key "$dev_key" --only "$workload" --transfers 20000 \
      --window 20000 --connections 8 2>&1) || failed=1
    # The table's row: workload, rate, goal, p50 and p99 latency.
    row=$(grep -E '^transfers, [0-9]+ senders? +[0-9]' <<<"$out" | tr -s ' ' || true)
    [[ -n $row ]] || { row="no result: $(tail -1 <<<"$out")"; failed=1; }
    # Each refused delivery is one "DeliverTx error" warning of the node's log.
    refused=$(grep -c '^WARN.*DeliverTx error' "$dir/quillon.log" || true)
    echo "run $run: $row | failed deliveries: $refused"
    stop_node >/dev/null 2>&1
  done
done
exit $failed
