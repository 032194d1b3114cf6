#!/usr/bin/env python3
"""Time and peak memory of one search_code call over trees of huge lines, through the binary.

A scripted model service on 127.0.0.1 asks for one search_code call for "needle", then ends the
run. For each tree the script prints the wall time, the peak resident memory of Kavrin alone
and of Kavrin with every process below it (polled from /proc every 20 ms), and what the
answer held: hits, cut marks, and the note of a fallback searcher.

    bench/tools/search_memory.py [path/to/kavrin] [tree ...]

Trees: 100x5MB (one matching 5 MB line, hard-linked 100 times), 40x50MB (the same, 50 MB,
40 times), 1.2GB-line (one 1.2 GB line without a match; the match in another file). A tree
named with "-walk" at its end is searched with neither rg nor grep on PATH (the built-in walk).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "../oneshot"))
ARGS = sys.argv[1:]
sys.argv = sys.argv[:1]  # output_memory reads its own arguments when it is imported
import oneshot_home  # noqa: E402
from output_memory import chunk, start_service  # noqa: E402

KAVRIN = os.path.abspath(ARGS[0] if ARGS else os.path.join(HERE, "../../build/bin/kavrin"))
TREES = ARGS[1:] or ["100x5MB", "40x50MB", "1.2GB-line", "100x5MB-walk", "40x50MB-walk",
                         "1.2GB-line-walk"]


def call_body():
    call = {"index": 0, "id": "c1", "type": "function",
            "function": {"name": "search_code", "arguments": json.dumps({"pattern": "needle"})}}
    return chunk({"tool_calls": [call]}) + chunk({}, "tool_calls") + "data: [DONE]\n\n"


def write_line(path, size, head):
    with open(path, "wb") as f:
        f.write(head)
        block = b"q" * (1 << 20)
        left = size - len(head)
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= min(left, len(block))
        f.write(b"\n")


def plant(work, tree):
    tree = tree.removesuffix("-walk")
    os.makedirs(os.path.join(work, "src"))
    if tree == "1.2GB-line":
        write_line(os.path.join(work, "src/huge.txt"), 1200 << 20, b"")
        with open(os.path.join(work, "src/small.txt"), "w") as f:
            f.write("a needle here\n")
        return
    count, mb = {"100x5MB": (100, 5), "40x50MB": (40, 50)}[tree]
    first = os.path.join(work, "src/f0.txt")
    write_line(first, mb << 20, b"needle ")
    for i in range(1, count):
        os.link(first, os.path.join(work, f"src/f{i}.txt"))


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def run(work, env):
    unasked = ["--dangerously-skip-permissions", "--allow-dangerously-skip-permissions"]
    start = time.monotonic()
    proc = subprocess.Popen([KAVRIN, "-p", "find the needle"] + unasked, env=env, cwd=work,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    own = tree = 0
    while proc.poll() is None:
        own = max(own, rss_kib(proc.pid))
        tree = max(tree, sum(rss_kib(p) for p in descendants(proc.pid)))
        time.sleep(0.02)
    return time.monotonic() - start, own / 1024.0, tree / 1024.0, proc.returncode


def main():
    answers = []

    def on_request(body):
        messages = json.loads(body).get("messages", [])
        if messages and messages[-1].get("role") == "tool":
            answers.append(messages[-1].get("content") or "")

    server = start_service(call_body, on_request)
    print(f"kavrin: {KAVRIN}")
    for tree in TREES:
        with tempfile.TemporaryDirectory() as home:
            work, env = oneshot_home.prepare(home, server.server_port)
            plant(work, tree)
            if tree.endswith("-walk"):
                env["PATH"] = os.path.join(home, "no-searchers")
            took, own, whole, status = run(work, env)
            answer = answers[-1] if answers else ""
            try:
                answer = json.loads(answer)["output"]  # the tool message carries a record
            except (ValueError, KeyError, TypeError):
                pass
            hits = sum(1 for line in answer.splitlines() if ":needle" in line or ": needle" in line
                       or ":a needle" in line or ": a needle" in line)
            cuts = answer.count("[line cut at")
            note = answer.splitlines()[0][:110] if answer.startswith("(") else "-"
            if os.environ.get("SHOW_ANSWER"):
                print(answer[:600])
            print(f"{tree:11s} {took:7.1f} s  kavrin {own:8.1f} MiB  with searchers "
                  f"{whole:8.1f} MiB  status {status}  answer {len(answer):>11,d} bytes  "
                  f"hits {hits}  cut {cuts}  note {note}")
    server.shutdown()


if __name__ == "__main__":
    main()
