#!/usr/bin/env bash
# `make dev`: a development chain on this machine. corvane-dev orders the
# transactions, quillon executes them and serves the Ethereum JSON-RPC API:
#   HTTP      http://127.0.0.1:8545   (eth, net, web3, txpool, personal)
#   WebSocket ws://127.0.0.1:8546     (the same)
#   IPC       <data dir>/tarn.ipc     (everything)
#   Status    http://127.0.0.1:6060   (the status page, /metrics, /health)
# The first run writes a development genesis (chain id 1337, every fork
# through Osaka from the start, the beacon roots and block hash history
# contracts) that funds one
# well-known development key, initialises the data directory, and imports
# that key into the node's key store; every run unlocks it, so eth_accounts
# and eth_sendTransaction work at once. The key is public: never send value
# to it on any other network. Ctrl-C stops both programs; the next run goes
# on with the same chain. QUILLON_DEV_DIR moves the data (default dev-data/).
# Ports: DEV_HTTP_PORT (8545), DEV_WS_PORT (8546), DEV_OBRI_PORT (46658),
# DEV_CORVANE_PORT (46657, corvane-dev's RPC) and DEV_METRICS_PORT (6060). DEV_CORS lists the origins
# whose pages may call the HTTP endpoint (default: any local page,
# "http://localhost:*,http://127.0.0.1:*"; DEV_CORS= turns it off).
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
http_port=${DEV_HTTP_PORT:-8545}
ws_port=${DEV_WS_PORT:-8546}
obri_port=${DEV_OBRI_PORT:-46658}
corvane_port=${DEV_CORVANE_PORT:-46657}
metrics_port=${DEV_METRICS_PORT:-6060}
# A browser page on this machine may call the node: the key is public and
# the chain a throwaway one. Never allow other origins with an unlocked key.
cors=${DEV_CORS-http://localhost:*,http://127.0.0.1:*}
http=127.0.0.1:$http_port
ws=127.0.0.1:$ws_port
metrics=127.0.0.1:$metrics_port
modules=eth,net,web3,txpool,personal

command -v curl >/dev/null || { echo "dev.sh needs curl (apt-get install curl)" >&2; exit 1; }

# A port already taken (another make dev, most often) would leave this run
# talking to someone else's node.
for what in "HTTP:$http_port:DEV_HTTP_PORT" "WebSocket:$ws_port:DEV_WS_PORT" "OBRI:$obri_port:DEV_OBRI_PORT" \
  "corvane-dev RPC:$corvane_port:DEV_CORVANE_PORT" "metrics:$metrics_port:DEV_METRICS_PORT"; do
  IFS=: read -r name port var <<<"$what"
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "make dev: the $name port $port is in use (is another make dev running?); stop it, or set $var=<port>" >&2
    exit 1
  fi
done

# The beacon roots contract (EIP-4788): every block stores its parent beacon
# block root in it, as on public chains since Cancun.
beacon_roots_code=0x3373fffffffffffffffffffffffffffffffffffffffe14604d57602036146024575f5ffd5b5f35801560495762001fff810690815414603c575f5ffd5b62001fff01545f5260205ff35b5f5ffd5b62001fff42064281555f359062001fff015500
# The block hash history contract (EIP-2935): every block stores its parent's
# hash in it, as on public chains since Prague.
history_code=0x3373fffffffffffffffffffffffffffffffffffffffe14604657602036036042575f35600143038111604257611fff81430311604257611fff9006545f5260205ff35b5f5ffd5b5f35611fff60014303065500

mkdir -p "$dir"
if [[ ! -d $dir/data/quillon/chaindata ]]; then
  cat >"$dir/genesis.json" <<JSON
{
  "config": {"chainId": $chain_id, "homesteadBlock": 0, "eip150Block": 0, "eip155Block": 0, "eip158Block": 0,
             "byzantiumBlock": 0, "constantinopleBlock": 0, "petersburgBlock": 0, "istanbulBlock": 0,
             "muirGlacierBlock": 0, "berlinBlock": 0, "londonBlock": 0,
             "terminalTotalDifficulty": 0, "shanghaiTime": 0, "cancunTime": 0, "pragueTime": 0, "osakaTime": 0},
  "nonce": "0x0", "timestamp": "0x0", "extraData": "0x", "gasLimit": "0x1c9c380", "difficulty": "0x0",
  "mixHash": "0x0000000000000000000000000000000000000000000000000000000000000000",
  "coinbase": "0x0000000000000000000000000000000000000000",
  "alloc": {"${dev_account#0x}": {"balance": "0xd3c21bcecceda1000000"},
            "000f3df6d732807ef1319fb7b8bb8522d0beac02": {"balance": "0x0", "nonce": "0x1", "code": "$beacon_roots_code"},
            "0000f90827f1c53a10cb7a02335b175320002935": {"balance": "0x0", "nonce": "0x1", "code": "$history_code"}}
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
"$corvane" --proxy_app "tcp://127.0.0.1:$obri_port" --rpc_laddr "tcp://127.0.0.1:$corvane_port" --home "$dir/corvane" \
  --block_interval 1s >>"$dir/corvane-dev.log" 2>&1 &
corvane_pid=$!
"$quillon" --datadir "$dir/data" \
  --rpc --rpcaddr 127.0.0.1 --rpcport "$http_port" --rpcapi "$modules" ${cors:+--rpccorsdomain "$cors"} \
  --ws --wsaddr 127.0.0.1 --wsport "$ws_port" --wsapi "$modules" --wsorigins '*' \
  --obri_laddr "tcp://127.0.0.1:$obri_port" --corvane_addr "tcp://127.0.0.1:$corvane_port" \
  --metrics --metrics.addr "${metrics%:*}" --metrics.port "${metrics##*:}" \
  >>"$dir/quillon.log" 2>&1 &
pids+=($! "$corvane_pid")  # stopped in this order
# Either program failing to start (its data directory held by another run,
# a port taken meanwhile) ends this one with its last log lines.
failed() {
  echo "make dev: $1 did not start; the end of $dir/$1.log:" >&2
  tail -5 "$dir/$1.log" >&2
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  exit 1
}
up=
for _ in $(seq 1 300); do
  if rpc eth_blockNumber '[]' 2>/dev/null | grep -q result; then up=1; break; fi
  kill -0 "${pids[0]}" 2>/dev/null || failed quillon
  kill -0 "$corvane_pid" 2>/dev/null || failed corvane-dev
  sleep 0.1
done
[[ -n $up ]] || failed quillon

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
  Pages      ${cors:-no browser origin} may call HTTP (DEV_CORS sets them)

Funded development account (unlocked in the node's key store):
  address      $dev_account
  private key  0x$dev_key
  WARNING: this key is public and for this development chain only.

Press Ctrl-C to stop.
INFO

wait -n "${pids[@]}" || true
echo "a process ended; see the logs in $dir" >&2
stop
