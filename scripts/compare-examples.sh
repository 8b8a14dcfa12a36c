#!/usr/bin/env bash
# Runs every examples/*.cir with two amsim binaries and compares what they
# write: the result files byte for byte and the output of --stats, with only
# what differs between any two runs left out (wall-clock times, the date in
# the raw and VCD headers, the output folder). For refactors that must not
# change a result.
#
#   scripts/compare-examples.sh OLD_AMSIM NEW_AMSIM
#
# Exits 0 when both wrote the same, 1 with the differences otherwise.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 OLD_AMSIM NEW_AMSIM" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run AMSIM FOLDER
  local amsim=$1 out=$2 f n
  for f in "$root"/examples/*.cir; do
    n=$(basename "$f" .cir)
    mkdir -p "$out/$n"
    set +e
    "$amsim" --stats --no-plot --progress off -o "$out/$n" "$f" >"$out/$n/stdout.txt" \
      2>"$out/$n/stderr.txt"
    echo "exit status $?" >>"$out/$n/stdout.txt"
    set -e
    # The folder, the clock and the date are all that two runs may differ in.
    sed -i -E -e "s#$out/##g" -e 's/ in [0-9.]+ (s|ms|µs|ns)$/ in T/' \
      -e 's/^(  (wall|drawing) time +)[0-9.]+ s$/\1T/' "$out/$n/stdout.txt" "$out/$n/stderr.txt"
    for g in "$out/$n"/*.raw "$out/$n"/*.vcd; do
      [[ -f $g ]] && LC_ALL=C sed -i -E -e 's/^Date: .*$/Date: D/' \
        -e 's/^\$date .* \$end$/$date D $end/' "$g"
    done
  done
}

run "$1" "$work/old"
run "$2" "$work/new"
if diff -r "$work/old" "$work/new"; then
  echo "compare-examples: the same results and statistics for $(ls "$root"/examples/*.cir | wc -l) examples"
else
  exit 1
fi
