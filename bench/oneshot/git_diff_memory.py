#!/usr/bin/env python3
"""Peak resident memory of a one-shot run whose git_diff meets a huge diff.

A repository gets one committed line, then a file of SIZE_MB megabytes in its place; a scripted
model service on 127.0.0.1 asks for one git_diff call, then ends the run. Prints the peak RSS of
the run (GNU time's maximum resident set size, children included) and the truncation note the
model received, next to plain `git diff` writing to /dev/null.

    bench/oneshot/git_diff_memory.py [path/to/kavrin] [SIZE_MB]
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import oneshot_home  # noqa: E402
from output_memory import chunk, measure, start_service  # noqa: E402

KAVRIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "../../build/bin/kavrin")
SIZE_MB = int(sys.argv[2]) if len(sys.argv) > 2 else 100


def git_diff_call():
    call = {"index": 0, "id": "c1", "type": "function",
            "function": {"name": "git_diff", "arguments": "{}"}}
    return chunk({"tool_calls": [call]}) + chunk({}, "tool_calls") + "data: [DONE]\n\n"


NOTES = []


def keep_note(request):
    for m in json.loads(request).get("messages", []):
        if m.get("role") == "tool":
            NOTES.append(m["content"][-80:])


def main():
    server = start_service(git_diff_call, keep_note)
    with tempfile.TemporaryDirectory() as home:
        work, env = oneshot_home.prepare(home, server.server_port)
        env.update({"GIT_AUTHOR_NAME": "b", "GIT_AUTHOR_EMAIL": "b@example.com",
                    "GIT_COMMITTER_NAME": "b", "GIT_COMMITTER_EMAIL": "b@example.com"})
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
        print(f"{'kavrin':14s} peak RSS {rss:8.1f} MiB   status {status}   note …{NOTES[-1] if NOTES else ''!r}")
    server.shutdown()


if __name__ == "__main__":
    main()
