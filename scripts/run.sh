#!/usr/bin/env bash
# Builds the service and runs it. Any arguments are passed on to tethrin-bridge.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default -B build/run -DBRIDGE_BUILD_TESTS=OFF -DBRIDGE_BUILD_BENCH=OFF >/dev/null
cmake --build build/run --target tethrin-bridge
exec build/run/src/app/tethrin-bridge "$@"
