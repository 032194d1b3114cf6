#!/usr/bin/env python3
"""Peak resident memory and wall time of a one-shot run that meets a gzip bomb.

Two roads, each beside a plain body of the same inflated size:
  web_fetch     the scripted model asks for one web_fetch of a local page (limit 15 s);
  model stream  the model service answers the first request itself with the body.
The bomb is SIZE_MIB MiB of blanks (an HTML page that shows as almost no text) sent
gzip-compressed, about a thousandth of it on the wire; the plain body is the same page sent as
it is. Prints one line per run: peak RSS (GNU
time's maximum resident set size), wall time, exit status and what the run reported.

    bench/net/gzip_bomb.py [path/to/kavrin] [size_mib]
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import oneshot_home  # noqa: E402

KAVRIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "../../build/bin/kavrin")
SIZE_MIB = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
MIB = 1 << 20
BLANKS = b" " * MIB
PAGE_HEAD = b"<html><body>page"


def gzip_of_page(mib):
    squeeze = zlib.compressobj(9, zlib.DEFLATED, 31)
    parts = [squeeze.compress(PAGE_HEAD)] + [squeeze.compress(BLANKS) for _ in range(mib)]
    parts.append(squeeze.flush())
    return b"".join(parts)


BOMB = gzip_of_page(SIZE_MIB)


def send_body(handler, content_type, compressed):
    handler.send_response(200)
    handler.send_header("content-type", content_type)
    if compressed:
        handler.send_header("content-encoding", "gzip")
        handler.send_header("content-length", str(len(BOMB)))
    else:
        handler.send_header("content-length", str(len(PAGE_HEAD) + SIZE_MIB * MIB))
    handler.end_headers()
    try:
        if compressed:
            handler.wfile.write(BOMB)
        else:
            handler.wfile.write(PAGE_HEAD)
            for _ in range(SIZE_MIB):
                handler.wfile.write(BLANKS)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the client stopped reading, as it should


def chunk(delta, finish=None):
    return "data: " + json.dumps({"choices": [{"index": 0, "delta": delta,
                                               "finish_reason": finish}]}) + "\n\n"


class Service(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    road = "web_fetch"
    compressed = True
    posts = []  # request bodies

    def do_POST(self):
        Service.posts.append(self.rfile.read(int(self.headers.get("content-length", 0))))
        if Service.road == "model stream":
            return send_body(self, "text/event-stream", Service.compressed)
        if len(Service.posts) == 1:
            url = f"http://127.0.0.1:{self.server.server_port}/page"
            call = {"index": 0, "id": "c1", "type": "function",
                    "function": {"name": "web_fetch", "arguments": json.dumps({"url": url})}}
            body = chunk({"tool_calls": [call]}) + chunk({}, "tool_calls")
        else:
            body = chunk({"content": "done"}) + chunk({}, "stop")
        data = (body + "data: [DONE]\n\n").encode()
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        send_body(self, "text/html", Service.compressed)

    def log_message(self, *args):
        pass


def tool_result_of(request_body):
    messages = json.loads(request_body).get("messages", [])
    content = messages[-1].get("content", "") if messages else ""
    try:
        return json.loads(content).get("output", content)
    except (ValueError, AttributeError):
        return content


def measure(argv, env, cwd):
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M"] + argv, env=env,
                              cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL)
        took = time.monotonic() - start
        kib = int(peak.read().strip().splitlines()[-1])
        return kib / 1024.0, took, proc


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"{SIZE_MIB} MiB page; gzip form {len(BOMB):,d} bytes")
    with tempfile.TemporaryDirectory() as home:
        work, env = oneshot_home.prepare(home, server.server_port)
        argv = [KAVRIN, "-p", "go", "--dangerously-skip-permissions",
                "--allow-dangerously-skip-permissions"]
        for road in ("web_fetch", "model stream"):
            for compressed in (True, False):
                Service.road, Service.compressed, Service.posts = road, compressed, []
                seen = Service.posts
                rss, took, proc = measure(argv, env, work)
                if road == "web_fetch":
                    said = tool_result_of(seen[1]) if len(seen) > 1 else proc.stderr.decode(errors="replace")
                    lines = said.splitlines() or [""]
                    said = next((l for l in lines if "Failed" in l or "truncated" in l), lines[-1])
                else:
                    said = proc.stderr.decode(errors="replace").strip().splitlines()
                    said = said[-1] if said else ""
                kind = "gzip bomb" if compressed else "plain    "
                print(f"{road:12s} {kind}  peak RSS {rss:7.1f} MiB  {took:6.1f} s  "
                      f"status {proc.returncode}  requests {len(seen)}  {said[:110]}")
    server.shutdown()


if __name__ == "__main__":
    main()
