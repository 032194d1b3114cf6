#!/usr/bin/env bash
# Installs what is missing (Debian packages by name; with --tests also the npm test peers
# from their lock file) and builds into ./build: the executable (its modules inside it) alone,
# or with --tests everything (test programs, benchmarks). Quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

want_tests=0
[ "${1:-}" = "--tests" ] && want_tests=1

wanted=()
while read -r pkg; do
  case "$pkg" in ''|'#'*) continue ;; esac
  wanted+=("$pkg")
done < scripts/packages.txt
# Node.js and npm: any installed node will do; Debian's packages otherwise.
if [ "$want_tests" = 1 ]; then
  command -v node >/dev/null 2>&1 || wanted+=(nodejs)
  command -v npm >/dev/null 2>&1 || wanted+=(npm)
fi
scripts/install-missing.sh "${wanted[@]}"

if [ "$want_tests" = 1 ] && [ -f tests/peers/package-lock.json ]; then
  if [ ! -d tests/peers/node_modules ] || [ tests/peers/package-lock.json -nt tests/peers/node_modules/.package-lock.json ]; then
    (cd tests/peers && npm ci --no-audit --no-fund --loglevel=error >&2)
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
# KAVRIN_UNITY_BATCH_SIZE: how many sources a unity batch holds (CI: 0, a whole target).
batch=()
[ -z "${KAVRIN_UNITY_BATCH_SIZE:-}" ] || batch=(-DKAVRIN_UNITY_BATCH_SIZE="$KAVRIN_UNITY_BATCH_SIZE")
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${batch[@]}" >&2
fi
if [ "$want_tests" = 1 ]; then
  cmake --build build -j "$jobs" >&2
else
  cmake --build build -j "$jobs" --target kavrin >&2
fi
