#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says; lists the files that
# differ and exits 1 if any does. To format them: scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed (apt-get install clang-format)" >&2
  exit 2
fi
files=()
while IFS= read -r -d '' f; do files+=("$f"); done \
  < <(git ls-files -z -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i -- "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror -- "${files[@]}"
