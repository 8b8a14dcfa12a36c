#!/usr/bin/env bash
# Set-up, build, check the format of the sources, then run every test: once in the normal build and once in
# an AddressSanitizer + UndefinedBehaviorSanitizer build; then each fuzzer
# for a minute (fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check-format.sh  # the C and C++ sources follow .clang-format
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMS_SANITIZE=ON -DAMS_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

fuzz/run.sh
