#!/usr/bin/env bash
# Start-up cost of the light commands beside the process floor (/bin/true), with hyperfine.
# Usage: bench/cli/startup.sh [path/to/kavrin]   (default: build/bin/kavrin)
set -euo pipefail
bin=${1:-build/bin/kavrin}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# A private config dir, so the run never depends on the user's files.
export KAVRIN_CONFIG_DIR="$out/config"
hyperfine --shell=none --warmup 50 --runs 500 --export-json "$out/result.json" \
  --command-name floor /bin/true \
  --command-name version "$bin --version" \
  --command-name help "$bin --help" \
  --command-name completions "$bin completions bash"
python3 - "$out/result.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
floor = results["floor"]["mean"]
for name in ("version", "help", "completions"):
    mean = results[name]["mean"]
    print(f"{name:12s} {mean * 1e3:7.3f} ms  = {mean / floor:5.2f} x /bin/true ({floor * 1e3:.3f} ms)")
PY
