#!/usr/bin/env bash
# Runs the end-to-end tests of tests/e2e (real client libraries against
# quillon and corvane-dev) with the binaries of a build directory:
#   scripts/e2e.sh [BUILD_DIR [TEST_FILE...]]   (default: every *.test.mjs)
# Installs
# Node.js from Debian when it is missing, and the npm packages pinned in
# tests/e2e/package-lock.json when they are not installed yet or changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "node and npm are missing; run as root: apt-get install -y nodejs npm" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

cd "$root/tests/e2e"
stamp=node_modules/.quillon-lock-sha
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" >"$stamp"
fi

export QUILLON_BUILD_DIR=$build
if [[ $# -eq 0 ]]; then set -- ./*.test.mjs; fi
exec node --test --test-concurrency=1 --test-timeout=300000 "$@"
