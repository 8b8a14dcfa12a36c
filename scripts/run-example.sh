#!/usr/bin/env bash
# Set-up, build, then simulate the shipped example circuit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p build/results
build/bin/amsim examples/dc_meters.cir -o build/results --stats
