#!/usr/bin/env python3
"""Peak resident memory of a one-shot run whose command prints a lot.

A scripted model service on 127.0.0.1 asks for one run_command call, then ends the run; the
run goes through the text, json and stream-json roads, and `bash -c` alone runs the same
command for comparison. Prints one line per road: peak RSS (GNU time's maximum resident set
size, the largest of the run and of its children) and the bytes written to standard output.

    bench/oneshot/output_memory.py [path/to/kavrin] [command] [timeout_secs]
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import oneshot_home  # noqa: E402

KAVRIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "../../build/bin/kavrin")
COMMAND = sys.argv[2] if len(sys.argv) > 2 else "yes | head -c 20000000"
# A time limit for the command (seconds), e.g. to let `yes` run until it is killed.
TIMEOUT = int(sys.argv[3]) if len(sys.argv) > 3 else None


def chunk(delta, finish=None):
    return "data: " + json.dumps({"choices": [{"index": 0, "delta": delta,
                                               "finish_reason": finish}]}) + "\n\n"


def arguments():
    args = {"command": COMMAND}
    if TIMEOUT is not None:
        args["timeout_secs"] = TIMEOUT
    return args


def tool_call_body():
    call = {"index": 0, "id": "c1", "type": "function",
            "function": {"name": "run_command", "arguments": json.dumps(arguments())}}
    return chunk({"tool_calls": [call]}) + chunk({}, "tool_calls") + "data: [DONE]\n\n"


def text_body():
    return chunk({"content": "done"}) + chunk({}, "stop") + "data: [DONE]\n\n"


def start_service(first_reply, on_request=None):
    """A scripted model service on 127.0.0.1: `first_reply()` answers the first request of a
    run, text_body() the second; `on_request` sees each request body. Serves until shutdown()."""

    class Service(http.server.BaseHTTPRequestHandler):
        count = 0

        def do_POST(self):
            length = int(self.headers.get("content-length", 0))
            request = self.rfile.read(length)
            if on_request:
                on_request(request)
            body = first_reply() if Service.count % 2 == 0 else text_body()
            Service.count += 1
            data = body.encode()
            self.send_response(200)
            self.send_header("content-type", "text/event-stream")
            self.send_header("content-length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def measure(argv, env, cwd):
    # GNU time reports the peak of the run and of every child it waited for; it starts the
    # run from its own small process, so no pre-exec memory of this script is counted.
    with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.Popen(["/usr/bin/time", "-o", peak.name, "-f", "%M"] + argv, env=env,
                                cwd=cwd, stdout=subprocess.PIPE, stderr=null,
                                stdin=subprocess.DEVNULL)
        written = 0
        while True:
            piece = proc.stdout.read(1 << 16)
            if not piece:
                break
            written += len(piece)
        proc.wait()
        kib = int(peak.read().strip().splitlines()[-1])
        return kib / 1024.0, written, proc.returncode


def main():
    server = start_service(tool_call_body)
    with tempfile.TemporaryDirectory() as home:
        work, env = oneshot_home.prepare(home, server.server_port)
        unasked = ["--dangerously-skip-permissions", "--allow-dangerously-skip-permissions"]
        roads = [
            ("bash -c alone", (["timeout", str(TIMEOUT)] if TIMEOUT else []) +
             ["/bin/bash", "-c", COMMAND]),
            ("text", [KAVRIN, "-p", "go"] + unasked),
            ("json", [KAVRIN, "-p", "go", "--output-format", "json"] + unasked),
            ("stream-json", [KAVRIN, "-p", "go", "--output-format", "stream-json"] + unasked),
        ]
        print(f"command: {COMMAND}")
        for name, argv in roads:
            rss, written, status = measure(argv, env, work)
            print(f"{name:14s} peak RSS {rss:8.1f} MiB   stdout {written:>11,d} bytes   status {status}")
    server.shutdown()


if __name__ == "__main__":
    main()
