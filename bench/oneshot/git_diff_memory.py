#!/usr/bin/env python3
"""Peak resident memory of a one-shot run whose git_diff meets a huge diff.

A repository gets one committed line, then a file of SIZE_MB megabytes in its place; a scripted
model service on 127.0.0.1 asks for one git_diff call, then ends the run. Prints the peak RSS of
the run (GNU time's maximum resident set size, children included) and the truncation note the
model received, next to plain `git diff` writing to /dev/null.

    bench/oneshot/git_diff_memory.py [path/to/kavrin] [SIZE_MB]
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from output_memory import chunk, measure, text_body  # noqa: E402

KAVRIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "../../build/bin/kavrin")
SIZE_MB = int(sys.argv[2]) if len(sys.argv) > 2 else 100


class Service(http.server.BaseHTTPRequestHandler):
    count = 0
    note = ""

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("content-length", 0))))
        for m in body.get("messages", []):
            if m.get("role") == "tool":
                Service.note = m["content"][-80:]
        if Service.count % 2 == 0:
            call = {"index": 0, "id": "c1", "type": "function",
                    "function": {"name": "git_diff", "arguments": "{}"}}
            reply = chunk({"tool_calls": [call]}) + chunk({}, "tool_calls") + "data: [DONE]\n\n"
        else:
            reply = text_body()
        Service.count += 1
        data = reply.encode()
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory() as home:
        work = os.path.join(home, "work")
        os.makedirs(work)
        env = dict(os.environ)
        env.update({"KAVRIN_CONFIG_DIR": os.path.join(home, "config"), "NO_COLOR": "1",
                    "KAVRIN_LLM_API_KEY": "sk-bench", "KAVRIN_LOG": "error",
                    "GIT_AUTHOR_NAME": "b", "GIT_AUTHOR_EMAIL": "b@example.com",
                    "GIT_COMMITTER_NAME": "b", "GIT_COMMITTER_EMAIL": "b@example.com",
                    "KAVRIN_LLM_API_BASE": f"http://127.0.0.1:{server.server_port}/v1"})
        big = os.path.join(work, "big.txt")
        with open(big, "w") as f:
            f.write("start\n")
        for args in (["init", "-q"], ["add", "big.txt"], ["commit", "-q", "-m", "base"]):
            subprocess.run(["git"] + args, cwd=work, env=env, check=True)
        line = "x" * 99 + "\n"
        with open(big, "w") as f:
            for _ in range(SIZE_MB * 10):
                f.write(line * 1000)
        print(f"diff of a {SIZE_MB} MB file")
        rss, _, status = measure(["git", "diff", "--output=/dev/null"], env, work)
        print(f"{'git diff alone':14s} peak RSS {rss:8.1f} MiB   status {status}")
        rss, _, status = measure([KAVRIN, "-p", "go", "--dangerously-skip-permissions",
                                  "--allow-dangerously-skip-permissions"], env, work)
        print(f"{'kavrin':14s} peak RSS {rss:8.1f} MiB   status {status}   note …{Service.note!r}")
    server.shutdown()


if __name__ == "__main__":
    main()
