#!/usr/bin/env bash
# Lists the tracked C and C++ files that differ from .clang-format, one per
# line, and exits non-zero when there is any. Changes nothing: to see what
# differs in one file, run clang-format on it and diff.
#
#   scripts/check-format.sh [FILE...]   (default: every tracked .c .cpp .h .hpp)
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-}
if [[ -z $format ]]; then
  for candidate in clang-format clang-format-14; do
    if command -v "$candidate" >/dev/null 2>&1; then format=$candidate; break; fi
  done
fi
if [[ -z $format ]]; then
  echo "check-format: clang-format not found (Debian: clang-format)" >&2
  exit 2
fi
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp')
fi
differ=0
for f in "${files[@]}"; do
  if ! "$format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "$f"
    differ=$((differ + 1))
  fi
done
if ((differ)); then
  echo "check-format: $differ of ${#files[@]} files differ from .clang-format" >&2
  exit 1
fi
