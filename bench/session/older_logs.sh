#!/usr/bin/env bash
# The commands that list sessions, on logs saved by a build that did not record a log's size in
# its manifest: SESSIONS sessions (5 by default) of LOG_MB (70) each. `doctor` and
# `chat --continue` show no message count and read no log but the one resumed; `sessions list`
# counts each such log once and writes the count back, so a second listing reads none. Times
# with hyperfine (the first listing with the manifests put back before each run).
# Usage: bench/session/older_logs.sh [path/to/kavrin]   (default: build/bin/kavrin)
# BENCH_DIR=<dir> keeps the generated sessions there and uses them again on the next run.
set -euo pipefail
bin=$(realpath "${1:-build/bin/kavrin}")
count=${SESSIONS:-5}
log_mb=${LOG_MB:-70}
out=${BENCH_DIR:-$(mktemp -d)}
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$out"' EXIT
work="$out/work"
mkdir -p "$out/config" "$work"
[ -d "$work/.git" ] || git -C "$work" init -q
[ -f "$work/.kavrin/sessions/old-0/manifest.older" ] ||
  python3 - "$work" "$count" "$log_mb" <<'PY'
import json, os, sys
work, count, log_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
line = json.dumps(dict(ts="2026-01-01T00:00:00Z", role="assistant", content="x" * 4000)) + "\n"
for i in range(count):
    d = os.path.join(work, ".kavrin", "sessions", f"old-{i}")
    os.makedirs(d, mode=0o700)
    os.chmod(d, 0o700)
    n = (log_mb << 20) // len(line)
    with open(os.path.join(d, "messages.jsonl"), "w") as f:
        f.write(json.dumps(dict(ts="2026-01-01T00:00:00Z", role="system", content="sys")) + "\n")
        f.write(json.dumps(dict(ts="2026-01-01T00:00:00Z", role="user", content=f"q{i}")) + "\n")
        f.write(line * n)
    ts = f"2026-01-0{1 + i % 9}T00:00:00Z"
    manifest = dict(version=1, session_id=f"old-{i}", work_dir=work, committed_epoch=0,
                    msg_count=n + 2, estimated_tokens=0, created_at=ts, updated_at=ts)
    for name in ("manifest.json", "manifest.older"):
        with open(os.path.join(d, name), "w") as f:
            json.dump(manifest, f)
PY
restore="sh -c 'for d in $work/.kavrin/sessions/*/; do cp \$d/manifest.older \$d/manifest.json; done'"
eval "$restore"
cd "$work"
export KAVRIN_CONFIG_DIR="$out/config" KAVRIN_LOG=error KAVRIN_LLM_API_KEY=sk-bench \
  KAVRIN_LLM_API_BASE=http://127.0.0.1:9 NO_COLOR=1
echo "$count sessions of $log_mb MB, manifests without the log's size"
hyperfine -N -w 1 -r 5 --prepare "$restore" -n "doctor" "$bin doctor" \
  -n "chat --continue (stdin closed)" "sh -c '$bin chat --continue </dev/null'" \
  -n "sessions list, first" "$bin sessions list"
# The first listing wrote the counts back: what a later listing, doctor and chat cost.
"$bin" sessions list >/dev/null
hyperfine -N -w 1 -r 5 -n "sessions list, later" "$bin sessions list"
