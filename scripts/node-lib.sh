# Sourced by scripts/bench-node.sh and scripts/soak.sh: a fresh node set up as
# `make dev` sets it up (the development genesis and key, corvane-dev ordering
# the transactions) on a temporary data directory and free loopback ports.
#   start_node BUILD_DIR   starts it; sets dir, http, quillon_pid, corvane_pid, load
#                          (the quillon-load program) and dev_key; the node
#                          is stopped when the calling script exits
# Two settings differ from `make dev`, so that the chain's own pace does not
# cap what is measured: blocks every 100 ms (not 1 s) and a block gas limit
# of 1,000,000,000 (47,000 transfers; not 30,000,000). QUILLON_BENCH_BLOCK_INTERVAL and
# QUILLON_BENCH_GAS_LIMIT (hex) set them otherwise. The chain runs every fork
# through London from block 0 (the kit then sends dynamic fee transactions);
# QUILLON_BENCH_RULES=eip158 runs it under EIP158's, as the figures before
# London were taken (legacy transactions, no base fee).
# QUILLON_BENCH_KEEP=1 keeps the data directory and the logs.

dev_key=8a1f9a8f95be41cd7ccb6168179afb4504aefe388d1e14474d32c45c72ce7b7a
dev_account=703c4b2bd70c169f5717101caee543299fc946c7
pids=()
dir=

# A loopback port nothing listens on.
free_port() {
  local p
  for _ in $(seq 1 100); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  echo "no free port" >&2
  return 1
}

stop_node() {
  # quillon first, so corvane-dev delivers nothing into a half-stopped node.
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
  [[ -n $dir ]] || return 0
  if [[ -n ${QUILLON_BENCH_KEEP:-} ]]; then echo "data and logs kept in $dir"; else rm -rf "$dir"; fi
}

start_node() {
  local build=$1 quillon corvane ws obri corvane_rpc modules=eth,net,web3,txpool,personal
  quillon=$build/src/cmd/quillon/quillon
  corvane=$build/tools/corvane-dev/corvane-dev
  load=$build/bench/quillon-load
  for bin in "$quillon" "$corvane" "$load"; do
    [[ -x $bin ]] || { echo "$bin is missing: build first (make build-release)" >&2; exit 1; }
  done
  local forks='"chainId": 1337, "homesteadBlock": 0, "eip150Block": 0, "eip155Block": 0, "eip158Block": 0'
  case ${QUILLON_BENCH_RULES:-london} in
    london) forks+=', "byzantiumBlock": 0, "constantinopleBlock": 0, "petersburgBlock": 0, "istanbulBlock": 0,
             "muirGlacierBlock": 0, "berlinBlock": 0, "londonBlock": 0' ;;
    eip158) ;;
    *) echo "QUILLON_BENCH_RULES: london or eip158, not $QUILLON_BENCH_RULES" >&2; exit 2 ;;
  esac
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench.XXXXXX")
  trap stop_node EXIT
  cat >"$dir/genesis.json" <<JSON
{
  "config": {$forks},
  "nonce": "0x0", "timestamp": "0x0", "extraData": "0x", "gasLimit": "${QUILLON_BENCH_GAS_LIMIT:-0x3b9aca00}", "difficulty": "0x1",
  "mixHash": "0x0000000000000000000000000000000000000000000000000000000000000000",
  "coinbase": "0x0000000000000000000000000000000000000000",
  "alloc": {"$dev_account": {"balance": "0xd3c21bcecceda1000000"}}
}
JSON
  "$quillon" --datadir "$dir/data" init "$dir/genesis.json" 2>"$dir/init.log"

  http=$(free_port) ws=$(free_port) obri=$(free_port) corvane_rpc=$(free_port)
  "$quillon" --datadir "$dir/data" \
    --rpc --rpcaddr 127.0.0.1 --rpcport "$http" --rpcapi "$modules" \
    --ws --wsaddr 127.0.0.1 --wsport "$ws" --wsapi "$modules" \
    --obri_laddr "tcp://127.0.0.1:$obri" --corvane_addr "tcp://127.0.0.1:$corvane_rpc" \
    2>"$dir/quillon.log" &
  quillon_pid=$!
  pids+=("$quillon_pid")
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$http") 2>/dev/null && break
    kill -0 "$quillon_pid" 2>/dev/null || { echo "quillon did not start:" >&2; tail -5 "$dir/quillon.log" >&2; exit 1; }
    sleep 0.1
  done
  "$corvane" --proxy_app "tcp://127.0.0.1:$obri" --rpc_laddr "tcp://127.0.0.1:$corvane_rpc" --home "$dir/corvane" \
    --block_interval "${QUILLON_BENCH_BLOCK_INTERVAL:-100ms}" 2>"$dir/corvane-dev.log" &
  corvane_pid=$!
  pids+=("$corvane_pid")
}
