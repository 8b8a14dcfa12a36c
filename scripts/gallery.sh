#!/usr/bin/env bash
# Draws the pictures of the README's examples gallery with amsim itself:
# every examples/*.cir with a transient or AC analysis, into docs/pictures/.
# Run after a build (scripts/setup.sh); needs gnuplot (gnuplot-nox).
set -euo pipefail
cd "$(dirname "$0")/.."
amsim=${AMSIM:-build/bin/amsim}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs/pictures
for netlist in examples/*.cir; do
  name=$(basename "$netlist" .cir)
  grep -qiE '^\.(tran|ac)\b' "$netlist" || continue
  if ! "$amsim" "$netlist" -o "$work/$name" --plot --format csv -q; then
    echo "gallery: $netlist did not run through; its picture is left as it was" >&2
    continue
  fi
  for png in "$work/$name"/*.png; do
    cp "$png" docs/pictures/
    echo "docs/pictures/$(basename "$png")"
  done
done
