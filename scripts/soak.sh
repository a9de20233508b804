#!/usr/bin/env bash
# Transfers at a steady rate against a fresh node (see scripts/node-lib.sh)
# for a long time, printing quillon's memory, the chain's height and the
# pool's size every SAMPLE seconds. Memory that levels off means no leak.
# Not part of `make test`.
#   scripts/soak.sh [BUILD_DIR [RATE [SECONDS [SAMPLE [quillon-load options...]]]]]
#   (default build-release 1000 600 30); e.g. --recipients 1000 sends to a
#   fixed set of accounts instead of a new account per transfer, so the state
#   stops growing and what memory still grows is not the state.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
rate=${2:-1000} seconds=${3:-600} sample=${4:-30}
shift $(($# < 4 ? $# : 4))
source "$root/scripts/node-lib.sh"
start_node "$build"

rpc() {
  curl -s -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$http" \
    --data "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"$1\",\"params\":$2}" | sed -n 's/.*"result":\(.*\)}$/\1/p'
}

"$load" --rpc "http://127.0.0.1:$http" --key "$dev_key" --only steady \
  --steady_rate "$rate" --steady_seconds "$seconds" "$@" >"$dir/load.out" 2>"$dir/load.err" &
load_pid=$!
printf '%8s %10s %10s %10s %12s %10s %22s\n' seconds "rss MiB" "anon" "file" "corvane-dev" height "pool (pending/queued)"
start=$SECONDS
while kill -0 "$load_pid" 2>/dev/null; do
  # Resident memory, and its parts: anonymous (the heap and stacks) and
  # file-backed (mapped files: the store's tables are read through mmap,
  # pages the kernel takes back when it needs them).
  read -r rss anon file < <(awk '/^VmRSS/ {r = $2} /^RssAnon/ {a = $2} /^RssFile/ {f = $2}
    END {printf "%.1f %.1f %.1f\n", r / 1024, a / 1024, f / 1024}' "/proc/$quillon_pid/status")
  crss=$(awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$corvane_pid/status")
  height=$(($(rpc eth_blockNumber '[]' | tr -d '"')))
  status=$(rpc txpool_status '[]')
  pending=$(sed -n 's/.*"pending":"\(0x[0-9a-f]*\)".*/\1/p' <<<"$status")
  queued=$(sed -n 's/.*"queued":"\(0x[0-9a-f]*\)".*/\1/p' <<<"$status")
  pool="$((${pending:-0})) / $((${queued:-0}))"
  printf '%8d %10s %10s %10s %12s %10d %22s\n' $((SECONDS - start)) "$rss" "$anon" "$file" "$crss" "$height" "$pool"
  for _ in $(seq 1 "$sample"); do kill -0 "$load_pid" 2>/dev/null || break; sleep 1; done
done
wait "$load_pid" || { cat "$dir/load.err" "$dir/load.out" >&2; exit 1; }
cat "$dir/load.out"
