#!/usr/bin/env bash
# `make dev`: a development chain on this machine. corvane-dev orders the
# transactions, quillon executes them and serves the Ethereum JSON-RPC API:
#   HTTP      http://127.0.0.1:8545   (eth, net, web3, txpool, personal)
#   WebSocket ws://127.0.0.1:8546     (the same)
#   IPC       <data dir>/tarn.ipc     (everything)
#   Status    http://127.0.0.1:6060   (the status page, /metrics, /health)
# The first run writes a development genesis (chain id 1337) that funds one
# well-known development key, initialises the data directory, and imports
# that key into the node's key store; every run unlocks it, so eth_accounts
# and eth_sendTransaction work at once. The key is public: never send value
# to it on any other network. Ctrl-C stops both programs; the next run goes
# on with the same chain. QUILLON_DEV_DIR moves the data (default dev-data/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
quillon=$build/src/cmd/quillon/quillon
corvane=$build/tools/corvane-dev/corvane-dev
dir=${QUILLON_DEV_DIR:-$root/dev-data}

# The development key and its account. Public: for this chain only.
dev_key=8a1f9a8f95be41cd7ccb6168179afb4504aefe388d1e14474d32c45c72ce7b7a
dev_account=0x703c4b2bd70c169f5717101caee543299fc946c7
dev_password=quillon-dev
chain_id=1337
http=127.0.0.1:8545
ws=127.0.0.1:8546
metrics=127.0.0.1:6060
modules=eth,net,web3,txpool,personal

command -v curl >/dev/null || { echo "dev.sh needs curl (apt-get install curl)" >&2; exit 1; }

mkdir -p "$dir"
if [[ ! -d $dir/data/quillon/chaindata ]]; then
  cat >"$dir/genesis.json" <<JSON
{
  "config": {"chainId": $chain_id, "homesteadBlock": 0, "eip150Block": 0, "eip155Block": 0, "eip158Block": 0},
  "nonce": "0x0", "timestamp": "0x0", "extraData": "0x", "gasLimit": "0x1c9c380", "difficulty": "0x1",
  "mixHash": "0x0000000000000000000000000000000000000000000000000000000000000000",
  "coinbase": "0x0000000000000000000000000000000000000000",
  "alloc": {"${dev_account#0x}": {"balance": "0xd3c21bcecceda1000000"}}
}
JSON
  "$quillon" --datadir "$dir/data" init "$dir/genesis.json"
fi

rpc() {
  curl -s -X POST -H 'Content-Type: application/json' "http://$http" \
    --data "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"$1\",\"params\":$2}"
}

pids=()
stop() {
  trap - INT TERM
  echo
  echo "stopping..."
  # quillon first, so corvane-dev delivers nothing into a half-stopped node.
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  exit 0
}
trap stop INT TERM

# corvane-dev first: it waits for the application, and quillon then finds
# its RPC endpoint at once (quillon looks for it every 3 s, so a
# transaction sent in its first seconds would wait for the next look).
"$corvane" --proxy_app tcp://127.0.0.1:46658 --rpc_laddr tcp://127.0.0.1:46657 --home "$dir/corvane" \
  --block_interval 1s 2>>"$dir/corvane-dev.log" &
corvane_pid=$!
"$quillon" --datadir "$dir/data" \
  --rpc --rpcaddr 127.0.0.1 --rpcport 8545 --rpcapi "$modules" \
  --ws --wsaddr 127.0.0.1 --wsport 8546 --wsapi "$modules" --wsorigins '*' \
  --obri_laddr tcp://127.0.0.1:46658 --corvane_addr tcp://127.0.0.1:46657 \
  --metrics --metrics.addr "${metrics%:*}" --metrics.port "${metrics##*:}" \
  2>>"$dir/quillon.log" &
pids+=($! "$corvane_pid")  # stopped in this order
for _ in $(seq 1 100); do
  rpc eth_blockNumber '[]' 2>/dev/null | grep -q result && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "quillon did not start; see $dir/quillon.log" >&2
    tail -5 "$dir/quillon.log" >&2
    kill -TERM "$corvane_pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done

if ! rpc eth_accounts '[]' | grep -qi "$dev_account"; then
  rpc personal_importRawKey "[\"$dev_key\",\"$dev_password\"]" >/dev/null
fi
rpc personal_unlockAccount "[\"$dev_account\",\"$dev_password\",0]" | grep -q '"result":true' ||
  echo "warning: could not unlock the development account" >&2

cat <<INFO

Quillon development chain (chain id $chain_id) is running.
  HTTP       http://$http
  WebSocket  ws://$ws
  IPC        $dir/data/tarn.ipc
  Status     http://$metrics  (Prometheus: http://$metrics/metrics, health: http://$metrics/health)
  Logs       $dir/quillon.log, $dir/corvane-dev.log

Funded development account (unlocked in the node's key store):
  address      $dev_account
  private key  0x$dev_key
  WARNING: this key is public and for this development chain only.

Press Ctrl-C to stop.
INFO

wait -n "${pids[@]}" || true
echo "a process ended; see the logs in $dir" >&2
stop
