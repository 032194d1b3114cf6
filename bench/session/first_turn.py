#!/usr/bin/env python3
"""The first turn after resuming a long chat, through the binary at a tmux terminal.

For each size (MB of message log; 2, 60 and 300 by default) a session of alternating user and
assistant texts of 5 to 50 KB is generated, `kavrin chat --resume` is started on it against a
scripted model service on 127.0.0.1, and a line is typed as soon as the prompt shows. Printed
per size: the time to the prompt, the time from typing to the answer on the screen, the
largest request the model received (estimated as the product does: a quarter token per ASCII
character), the size of layers.json and of the saved log afterwards, and the peak memory.
Needs tmux and GNU time.

    bench/session/first_turn.py [path/to/kavrin] [MB ...]
BENCH_DIR=<dir> keeps the generated sessions there and uses them again on the next run.
"""
import http.server
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/bin/kavrin")
SIZES = [int(a) for a in sys.argv[2:]] or [2, 60, 300]
TS = "2026-12-15T00:00:00Z"
WORDS = ["alpha", "beta", "gamma", "delta", "kappa", "sigma", "omega", "tensor", "vector",
         "frame", "parser", "module", "cache", "login", "render"]


def text(rnd, n):
    out, size = [], 0
    while size < n:
        w = rnd.choice(WORDS)
        out.append(w)
        size += len(w) + 1
    return " ".join(out)[:n]


def make_session(base, sid, mb):
    work = os.path.join(base, sid)
    d = os.path.join(work, ".kavrin", "sessions", sid)
    if os.path.isdir(d):
        return work
    os.makedirs(d, mode=0o700)
    subprocess.run(["git", "-C", work, "init", "-q"], check=True)
    rnd = random.Random(mb)
    pool = text(rnd, 60 * 1024)
    records, size, i = [dict(role="system", content="You are a helper.")], 0, 0
    while size < mb << 20:
        role = "user" if i % 2 == 0 else "assistant"
        n = rnd.randint(5 * 1024, 50 * 1024)
        start = rnd.randint(0, len(pool) - n)
        records.append(dict(role=role, content=f"{role} text {i}: " + pool[start:start + n]))
        size += n + 80
        i += 1
    with open(os.path.join(d, "messages.jsonl"), "w") as f:
        for r in records:
            f.write(json.dumps(dict(ts=TS, **r)) + "\n")
    manifest = dict(version=1, session_id=sid, work_dir=work, committed_epoch=0,
                    msg_count=len(records), estimated_tokens=0, created_at=TS, updated_at=TS)
    with open(os.path.join(d, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    for p in (d, os.path.join(d, "messages.jsonl"), os.path.join(d, "manifest.json")):
        os.chmod(p, 0o700 if os.path.isdir(p) else 0o600)
    return work


def sse(content):
    chunk = {"choices": [{"index": 0, "delta": {"content": content}, "finish_reason": None}]}
    end = {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}
    return f"data: {json.dumps(chunk)}\n\ndata: {json.dumps(end)}\n\ndata: [DONE]\n\n"


class Model:
    """Streams "FIRST-ANSWER" to a turn; answers a condensation request with a short summary."""

    def __init__(self):
        self.largest = 0
        model = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("content-length", 0))))
                chars = sum(len(m.get("content") or "") for m in body.get("messages", []))
                if body.get("stream"):
                    model.largest = max(model.largest, chars)
                    data, kind = sse("FIRST-ANSWER").encode(), "text/event-stream"
                else:
                    reply = {"choices": [{"index": 0, "finish_reason": "stop", "message": {
                        "role": "assistant", "content": "- the user and the helper talked"}}]}
                    data, kind = json.dumps(reply).encode(), "application/json"
                self.send_response(200)
                self.send_header("content-type", kind)
                self.send_header("content-length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def screen(sock):
    return subprocess.run(["tmux", "-S", sock, "capture-pane", "-p", "-t", "b"],
                          capture_output=True, text=True).stdout


def wait_for(sock, needle, limit=900):
    end = time.monotonic() + limit
    while needle not in screen(sock):
        if time.monotonic() > end:
            raise SystemExit(f"waited {limit} s for {needle!r}:\n{screen(sock)}")
        time.sleep(0.01)
    return time.monotonic()


def run(base, sid, mb, model):
    work = make_session(base, sid, mb)
    d = os.path.join(work, ".kavrin", "sessions", sid)
    # Each run starts from the generated log: the turn rewrites it.
    pristine = os.path.join(base, sid + ".jsonl")
    if not os.path.exists(pristine):
        shutil.copyfile(os.path.join(d, "messages.jsonl"), pristine)
    shutil.copyfile(pristine, os.path.join(d, "messages.jsonl"))
    for extra in ("layers.json",):
        if os.path.exists(os.path.join(d, extra)):
            os.remove(os.path.join(d, extra))
    log_mb = os.path.getsize(pristine) / 1048576
    sock = os.path.join(base, "tmux.sock")
    timing = os.path.join(base, "time.txt")
    env = (f"KAVRIN_TRUST_WORKSPACE=1 KAVRIN_CONFIG_DIR={base}/config KAVRIN_LLM_API_KEY=sk-bench "
           f"KAVRIN_LLM_API_BASE=http://127.0.0.1:{model.server.server_port}/v1 KAVRIN_LOG=error "
           "KAVRIN_DOWNLOADS_BASE=http://127.0.0.1:9/ NO_PROXY=127.0.0.1")
    model.largest = 0
    start = time.monotonic()
    subprocess.run(["tmux", "-S", sock, "new-session", "-d", "-s", "b", "-x", "120", "-y", "40",
                    f"cd {work} && {env} /usr/bin/time -v -o {timing} {BIN} chat --resume {sid}; "
                    "sleep 600"], check=True)
    prompt = wait_for(sock, "❯")
    subprocess.run(["tmux", "-S", sock, "send-keys", "-t", "b", "hello", "Enter"], check=True)
    typed = time.monotonic()
    answered = wait_for(sock, "FIRST-ANSWER")
    wait_for(sock, "回合 1 ·")
    # The saved session: the chat saves after the turn and at its end. Keys typed before the
    # prompt is back are not read, so the end is asked for until it comes.
    while not (os.path.exists(timing) and "Maximum resident" in open(timing).read()):
        subprocess.run(["tmux", "-S", sock, "send-keys", "-t", "b", "C-d"], check=True)
        time.sleep(0.5)
    peak = [l for l in open(timing) if "Maximum resident" in l][0].split()[-1]
    subprocess.run(["tmux", "-S", sock, "kill-server"], capture_output=True)
    os.remove(timing)
    layers = os.path.join(d, "layers.json")
    layers_kb = os.path.getsize(layers) / 1024 if os.path.exists(layers) else 0
    saved_mb = os.path.getsize(os.path.join(d, "messages.jsonl")) / 1048576
    print(f"{log_mb:8.1f} {1000 * (prompt - start):10.0f} {1000 * (answered - typed):12.0f} "
          f"{model.largest // 4:12d} {layers_kb:10.1f} {saved_mb:9.2f} {int(peak) // 1024:8d}",
          flush=True)


def main():
    base = os.environ.get("BENCH_DIR") or tempfile.mkdtemp()
    os.makedirs(os.path.join(base, "config"), exist_ok=True)
    model = Model()
    print(f"{'log MB':>8} {'prompt ms':>10} {'answer ms':>12} {'request tok':>12} "
          f"{'layers KB':>10} {'saved MB':>9} {'peak MB':>8}")
    try:
        for mb in SIZES:
            run(base, f"long-{mb}", mb, model)
    finally:
        model.server.shutdown()
        if not os.environ.get("BENCH_DIR"):
            shutil.rmtree(base, ignore_errors=True)
    print("(answer ms: from typing the first line to the answer on the screen)")


if __name__ == "__main__":
    main()
