#!/usr/bin/env python3
"""The built-in code search and delete_path over a farm of small files, through kavrin.exe under
wine (which has neither rg nor grep, so search_code walks and reads every file itself).

A tree of FILES small files (100 to a folder, default 5000) is made in a fresh work dir; a one-shot
run is started whose scripted model service asks for one tool call and then answers. Printed per
tool: the time from the end of the reply that asked for the call to the next request (the call's
own time, plus the run's small work around it), the median of RUNS runs (default 3; the tree is
made again before each delete). Needs wine; WINEPREFIX as the caller sets it.

    bench/tools/wine_farm.py path/to/kavrin.exe [FILES] [RUNS]
"""
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

EXE = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build-windows/bin/kavrin.exe")
FILES = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 3


def sse_chunks(delta, finish):
    chunk = {"choices": [{"index": 0, "delta": delta, "finish_reason": None}]}
    end = {"choices": [{"index": 0, "delta": {}, "finish_reason": finish}]}
    return f"data: {json.dumps(chunk)}\n\ndata: {json.dumps(end)}\n\ndata: [DONE]\n\n"


def tool_call(name, args):
    call = {"index": 0, "id": "c1", "type": "function",
            "function": {"name": name, "arguments": json.dumps(args)}}
    return sse_chunks({"role": "assistant", "tool_calls": [call]}, "tool_calls")


class Model:
    """Answers the first request with one tool call and the second with text; notes when the
    call was handed over and when the next request came."""

    def __init__(self):
        self.replies, self.sent_at, self.came_at, self.next_body = [], None, None, None
        model = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("content-length", 0)))
                if model.sent_at is not None and model.came_at is None:
                    model.came_at = time.monotonic()
                    model.next_body = json.loads(body)
                data = (model.replies.pop(0) if model.replies else sse_chunks(
                    {"role": "assistant", "content": "done"}, "stop")).encode()
                self.send_response(200)
                self.send_header("content-type", "text/event-stream")
                self.send_header("content-length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
                if model.sent_at is None:
                    model.sent_at = time.monotonic()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def script(self, name, args):
        self.replies = [tool_call(name, args)]
        self.sent_at = self.came_at = self.next_body = None

    def tool_answer(self):
        """What the call answered, as the next request carried it."""
        for m in (self.next_body or {}).get("messages", []):
            if m.get("role") == "tool":
                return m.get("content") or ""
        return ""


def make_farm(work):
    farm = os.path.join(work, "farm")
    shutil.rmtree(farm, ignore_errors=True)
    for i in range(FILES):
        d = os.path.join(farm, f"d{i // 100:03d}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"f{i:05d}.txt"), "w") as f:
            f.write(f"line one of file {i}\nline two\nline three\n")


def one_call(model, work, env, name, args):
    model.script(name, args)
    run = subprocess.run(["wine", EXE, "-p", "go", "--output-format", "json",
                          "--permission-mode", "bypass"], cwd=work, env=env,
                         capture_output=True, text=True, timeout=600)
    if model.came_at is None:
        sys.exit(f"{name}: the run asked no second request (status {run.returncode}):\n"
                 f"{run.stdout[-2000:]}{run.stderr[-2000:]}")
    took = model.came_at - model.sent_at
    print(f"  {name}: {took:.2f} s", file=sys.stderr, flush=True)
    return took, model.tool_answer()


def main():
    model = Model()
    home = tempfile.mkdtemp(prefix="wine-farm-")
    try:
        work = os.path.join(home, "work")
        os.makedirs(work)
        env = dict(os.environ)
        env.update({"WINEDEBUG": "-all", "NO_COLOR": "1", "KAVRIN_LLM_API_KEY": "sk-bench",
                    "KAVRIN_LOG": "error",
                    "KAVRIN_CONFIG_DIR": "Z:" + os.path.join(home, "config").replace("/", "\\"),
                    "KAVRIN_LLM_API_BASE": f"http://127.0.0.1:{model.server.server_port}/v1"})
        for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
            env.pop(var, None)
        make_farm(work)
        searches, deletes = [], []
        for _ in range(RUNS):
            took, out = one_call(model, work, env, "search_code", {"pattern": "no such text zq"})
            if "No matches found" not in out or "farm" in out:
                sys.exit("search_code did not search the farm:\n" + out[-2000:])
            searches.append(took)
        for _ in range(RUNS):
            make_farm(work)
            took, out = one_call(model, work, env, "delete_path", {"path": "farm"})
            if os.path.exists(os.path.join(work, "farm")):
                sys.exit("delete_path left the farm:\n" + out[-2000:])
            deletes.append(took)
        fmt = lambda xs: f"{statistics.median(xs):.2f} s (runs: " + ", ".join(
            f"{x:.2f}" for x in xs) + ")"
        print(f"{os.path.basename(EXE)}, {FILES} files")
        print(f"  search_code (built-in): {fmt(searches)}")
        print(f"  delete_path:            {fmt(deletes)}")
    finally:
        model.server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
