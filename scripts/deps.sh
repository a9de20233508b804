#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only
# what is missing is installed. When not root it prints the apt command instead.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git curl
  libleveldb-dev libsnappy-dev
  libsecp256k1-dev
  libssl-dev
  libgmp-dev
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  libboost1.81-dev libboost-system1.81-dev
  rapidjson-dev libcli11-dev libfmt-dev
  duktape-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium prometheus  # the status page's browser test; promtool checks the metrics
)

# `deps.sh fuzz`: the clang toolchain with libFuzzer, for `make fuzz` only.
# clang 19 is the first Debian clang whose concepts support the standard
# library's std::expected.
if [[ "${1:-}" == "fuzz" ]]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages; run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
