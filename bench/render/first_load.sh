#!/bin/sh
# Runs the first-code-block measurement in N fresh processes: first_load.sh BUILD_DIR [N]
bin="${1:-build}/bin/bench_render_first_load"
n="${2:-10}"
i=0
while [ "$i" -lt "$n" ]; do
  "$bin" || exit 1
  i=$((i + 1))
done
