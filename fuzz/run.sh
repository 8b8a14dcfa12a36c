#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, ASan, UBSan) and runs each for a
# bounded time, starting from its checked-in seeds and past failures. Exits
# non-zero when a fuzzer finds a crash, a sanitizer report, a leak or a
# hang; the input that did it is kept under <build>/fuzz/findings/<fuzzer>/.
#
#   AMS_FUZZ_SECONDS  time per fuzzer (default 60)
#   AMS_FUZZ_BUILD    build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${AMS_FUZZ_SECONDS:-60}
build=${AMS_FUZZ_BUILD:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=$(nproc 2>/dev/null || echo 2)

echo "fuzz: building the fuzzers in $build"
mkdir -p "$build"
log="$build/fuzz-build.log"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMS_FUZZ=ON -DAMS_TESTS=OFF -DAMS_BENCH=OFF \
  >"$log" 2>&1 \
  || { cat "$log"; exit 1; }
cmake --build "$build" -j "$jobs" --target fuzzers >>"$log" 2>&1 || { tail -50 "$log"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
for fuzzer in netlist elaborate text; do
  findings="$build/fuzz/findings/$fuzzer"
  work=$(mktemp -d)  # what a run adds to the corpus stays out of the tree
  mkdir -p "$findings"
  options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$findings/")
  [[ -f fuzz/$fuzzer.dict ]] && options+=(-dict="$root/fuzz/$fuzzer.dict")
  echo "fuzz: $fuzzer for ${seconds}s"
  # From a scratch folder: the netlist fuzzer's .include finds nothing of ours there.
  inputs=("$root/fuzz/corpus/$fuzzer")
  # The examples are netlist seeds too, read where they are (tests/fuzz does the same).
  [[ $fuzzer == netlist ]] && inputs+=("$root/examples")
  # Git keeps no empty folder: a fuzzer without past failures has none.
  [[ -d fuzz/regressions/$fuzzer ]] && inputs+=("$root/fuzz/regressions/$fuzzer")
  if (cd "$work" && "$build/fuzz/${fuzzer}_fuzzer" "${options[@]}" "$work" "${inputs[@]}" \
        >"$work.log" 2>&1); then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$work.log" | sed "s/^/fuzz: $fuzzer: /" || true
  else
    status=1
    echo "fuzz: $fuzzer FAILED; the input is in $findings:" >&2
    grep -E 'ERROR|runtime error|fuzzer:|SUMMARY|Test unit written' "$work.log" | head -20 >&2 || true
    cp "$work.log" "$findings/log.txt"
  fi
  rm -rf "$work" "$work.log"
done
exit $status
