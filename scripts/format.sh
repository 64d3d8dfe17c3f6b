#!/usr/bin/env bash
# The C++ sources of src/, tests/cpp/ and fuzz/ against the repository's
# .clang-format.
# Usage: format.sh          fail, naming each file, when one is not formatted
#        format.sh --fix    format them in place
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(find src tests/cpp fuzz -path fuzz/corpus -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One run over all of them; each finding starts with FILE:LINE:COLUMN.
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  echo "format: not formatted with clang-format (scripts/format.sh --fix formats them):" >&2
  grep -oE '^[^: ]+\.(cpp|h):[0-9]+' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  exit 1
fi
echo "format: ${#files[@]} C++ files formatted"
