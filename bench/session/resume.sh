#!/usr/bin/env bash
# Resuming a session through the binary beside /search over the same log: for each generated
# session, the time from start to the first prompt of `kavrin chat --resume`, the time until a
# first line typed at once is answered (the long texts the resume left in the log are back by
# then, read on a thread of their own after the prompt showed) and the peak memory,
# and the time to the answer and peak memory of `/search` in a fresh chat of the same work dir
# (which holds that session only), with the bytes per second of each. Two sessions: 10,000
# messages with 500 tool outputs of 100 KB moved out to outputs/, and a long log of inline
# messages (LONG_MB, 300 by default). A new chat's time to its prompt is the floor that the
# resume rate leaves out. Needs tmux, python3 and GNU time.
# Usage: bench/session/resume.sh [path/to/kavrin]   (default: build/bin/kavrin)
# What the heap runway buys: build a second tree without it and run this against both binaries
# with the same BENCH_DIR, e.g.
#   cmake -S . -B build-norunway -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#     -DCMAKE_CXX_FLAGS=-DKAVRIN_BENCH_NO_HEAP_RUNWAY=1 && ninja -C build-norunway kavrin
# BENCH_DIR=<dir> keeps the generated sessions there and uses them again on the next run.
set -euo pipefail
bin=$(realpath "${1:-build/bin/kavrin}")
long_mb=${LONG_MB:-300}
out=${BENCH_DIR:-$(mktemp -d)}
sock="$out/tmux.sock"
if [ -n "${BENCH_DIR:-}" ]; then
  trap 'tmux -S "$sock" kill-server 2>/dev/null || true' EXIT
else
  trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$out"' EXIT
fi
mkdir -p "$out/config"
for sid in bench-10k bench-long; do
  mkdir -p "$out/$sid"
  [ -d "$out/$sid/.git" ] || git -C "$out/$sid" init -q
done
[ -d "$out/bench-long/.kavrin/sessions/bench-long" ] ||
  python3 - "$out" "$long_mb" <<'PY'
import json, os, random, sys
base, long_mb = sys.argv[1], int(sys.argv[2])
ts = "2026-12-15T00:00:00Z"
words = ["alpha", "beta", "gamma", "delta", "kappa", "sigma", "omega", "tensor", "vector", "frame"]
rnd = random.Random(7)
def text(n):
    out, size = [], 0
    while size < n:
        w = rnd.choice(words); out.append(w); size += len(w) + 1
    return " ".join(out)[:n]
def session(sid, records, outputs):
    root = os.path.join(base, sid, ".kavrin", "sessions")
    d = os.path.join(root, sid); os.makedirs(os.path.join(d, "outputs"), mode=0o700)
    os.chmod(d, 0o700)
    with open(os.path.join(d, "messages.jsonl"), "w") as f:
        for r in records: f.write(json.dumps(dict(ts=ts, **r), ensure_ascii=False) + "\n")
    for name, body in outputs.items():
        with open(os.path.join(d, "outputs", name), "w") as f: f.write(body)
    manifest = dict(version=1, session_id=sid, work_dir=os.path.dirname(os.path.dirname(root)),
                    committed_epoch=0, msg_count=len(records), estimated_tokens=0,
                    created_at=ts, updated_at=ts)
    with open(os.path.join(d, "manifest.json"), "w") as f: json.dump(manifest, f)
def cycle(i, tool_text):
    cid = f"call_{i}"
    return [dict(role="user", content=f"question {i}: " + text(200)),
            dict(role="assistant", content="", tool_calls=[dict(id=cid, type="function",
                 function=dict(name="read_file", arguments=json.dumps({"path": f"f{i}.txt"})))]),
            dict(role="tool", content=tool_text, tool_call_id=cid),
            dict(role="assistant", content=f"answer {i}: " + text(300))]
# 10,000 messages after the system prompt; every fifth tool result (500) moved out.
recs, outs = [dict(role="system", content="You are a helper.")], {}
for i in range(2500):
    body = text(600)
    if i % 5 == 0:
        name = f"call_{i}.txt"; full = text(100 * 1024); outs[name] = full
        body = f"[external:outputs/{name}]\n" + full[:480] + "\n…"
    recs += cycle(i, body)
session("bench-10k", recs, outs)
# The long log: inline results just under the move-out size.
recs, size, i = [dict(role="system", content="You are a helper.")], 0, 0
chunk = text(8000)
while size < long_mb << 20:
    c = cycle(i, chunk); recs += c; i += 1
    size += sum(len(json.dumps(r)) for r in c) + 4 * 40
session("bench-long", recs, {})
PY
env_line="KAVRIN_TRUST_WORKSPACE=1 KAVRIN_CONFIG_DIR=$out/config KAVRIN_LLM_API_KEY=sk-bench KAVRIN_LLM_API_BASE=http://127.0.0.1:9 KAVRIN_LOG=error"
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
wait_screen() {  # until the pattern shows
  while ! tmux -S "$sock" capture-pane -p -t b 2>/dev/null | grep -q -- "$1"; do sleep 0.005; done
}
start_chat() {  # work dir, then the chat's arguments
  local dir=$1; shift
  tmux -S "$sock" new-session -d -s b -x 120 -y 40 \
    "cd $dir && $env_line /usr/bin/time -v -o $out/time.txt $bin chat $*; sleep 600"
}
finish() {  # ends the chat; sets peak_mb
  tmux -S "$sock" send-keys -t b C-d
  while ! grep -q "Maximum resident" "$out/time.txt" 2>/dev/null; do sleep 0.02; done
  peak_mb=$(( $(grep "Maximum resident" "$out/time.txt" | awk '{print $NF}') / 1024 ))
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -f "$out/time.txt"
}
rate() {  # MB, ms -> MB/s
  awk -v mb="$1" -v ms="$2" 'BEGIN { if (ms <= 0) print "-"; else printf "%.0f", mb * 1000 / ms }'
}
# The floor: a new chat, which loads no session.
start=$(now_ms)
start_chat "$out/bench-10k"
wait_screen "❯"
floor=$(( $(now_ms) - start ))
finish
echo "new chat: $floor ms to the first prompt, $peak_mb MB peak"
printf '%-11s %8s %9s | %10s %9s %8s %7s | %11s %8s %7s\n' session "log MB" "outs MB" \
  "resume ms" "whole ms" "peak MB" "MB/s" "/search ms" "peak MB" "MB/s"
for sid in bench-10k bench-long; do
  d="$out/$sid/.kavrin/sessions/$sid"
  log_mb=$(awk -v b="$(stat -c %s "$d/messages.jsonl")" 'BEGIN { printf "%.1f", b / 1048576 }')
  outs_mb=$(du -sm "$d/outputs" | cut -f1)
  start=$(now_ms)
  start_chat "$out/$sid" --resume "$sid"
  wait_screen "❯"
  resume_ms=$(( $(now_ms) - start ))
  # A command typed at once: it is handled after the conversation is whole.
  tmux -S "$sock" send-keys -t b "/bench-probe" Enter
  wait_screen "未知命令 /bench-probe"
  whole_ms=$(( $(now_ms) - start ))
  # Keys typed before the prompt is back are not read: the next prompt first.
  while ! tmux -S "$sock" capture-pane -p -t b | grep -A3 -- "未知命令 /bench-probe" | grep -q "❯"; do
    sleep 0.005
  done
  finish
  resume_peak=$peak_mb
  # /search reads every log of the work dir: here the one session's.
  start_chat "$out/$sid"
  wait_screen "❯"
  tmux -S "$sock" send-keys -t b "/search no-such-needle-xyz" Enter
  start=$(now_ms)
  wait_screen "无命中"
  search_ms=$(( $(now_ms) - start ))
  finish
  printf '%-11s %8s %9s | %10s %9s %8s %7s | %11s %8s %7s\n' "$sid" "$log_mb" "$outs_mb" \
    "$resume_ms" "$whole_ms" "$resume_peak" "$(rate "$log_mb" $(( resume_ms - floor )))" \
    "$search_ms" "$peak_mb" "$(rate "$log_mb" "$search_ms")"
done
echo "(resume MB/s: the log over the time to the prompt less the new chat's)"
