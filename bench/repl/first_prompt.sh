#!/bin/sh
# Time from start to the first chat prompt (no MCP servers; the chat reads end of input at its
# prompt and leaves), beside an interactive bash that starts and exits.
# Usage: bench/repl/first_prompt.sh [path/to/kavrin]
set -eu
KAVRIN=${1:-build/bin/kavrin}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/config" "$WORK/work"
git -C "$WORK/work" init -q
cd "$WORK/work"
export KAVRIN_CONFIG_DIR="$WORK/config" KAVRIN_LLM_API_KEY=sk-bench KAVRIN_LOG=error NO_COLOR=1
KAVRIN=$(cd "$OLDPWD" && realpath "$KAVRIN")
hyperfine -N --warmup 3 --runs 30 \
  "$KAVRIN chat" \
  "bash -i -c exit"

