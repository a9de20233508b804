#!/usr/bin/env bash
# Runs the program from a build directory with its defaults.
set -euo pipefail
build=${1:-build-release}
exec "$build/src/cmd/quillon/quillon" version
