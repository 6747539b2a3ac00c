#!/usr/bin/env python3
"""The layout of newman's cli reporter, line by line by shape: times, sizes,
ports, error texts and the widths of the tables masked.

usage:
  cli_layout.py record NEWMAN_BIN OUT_DIR   runs newman on the collection of
      report_paths.py against a loopback server, with and without
      --disable-unicode, and writes cli_layout.txt and cli_layout_plain.txt
  cli_layout.py check OUTPUT.txt RECORDED.txt   exit 1 naming each line whose
      shape differs
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_paths  # noqa: E402
import newman_peer  # noqa: E402  (on the path report_paths sets)

MASKS = [
    (re.compile(r"\x1b\[[0-9;]*m"), ""),
    (re.compile(r"\d+(\.\d+)?(µs|ms|s|B|kB|MB|GB)\b"), "<n>"),
    (re.compile(r"\b\d+m <n>"), "<n>"),
    (re.compile(r"http://127\.0\.0\.1:\d+"), "<url>"),
    (re.compile(r"\[\d+/\d+/\d+, \d+:\d\d:\d\d [AP]M\]"), "[<date>]"),
    (re.compile(r"\[\d+:\d\d:\d\d [AP]M\]"), "[<time>]"),
    (re.compile(r"^(\s*)'(.*)'$"), r"\1\2"),
]


def shape(line, errored):
    line = line.rstrip()
    if errored:  # the transfer's error text is the client library's own
        return "<error>"
    for pattern, by in MASKS:
        line = pattern.sub(by, line)
    line = re.sub(r"│ '(.*)'$", r"│ \1", line)
    line = re.sub(r"\| '(.*)'$", r"| \1", line)
    line = re.sub(r"(─|-){2,}", r"\1", line)
    line = re.sub(r" {2,}", " ", line)
    return line.strip()


def shapes(text):
    out = []
    lines = text.split("\n")
    failure = None
    for i, line in enumerate(lines):
        errored = i > 0 and lines[i - 1].rstrip().endswith("[errored]")
        # In the list of failures, a transfer's error text (the line above "at request").
        if i + 1 < len(lines) and lines[i + 1].strip() == "at request" and failure == "Error":
            errored = True
        # Where a transfer failed: newman names no item ("inside \"\""), this program its path.
        if i > 0 and lines[i - 1].strip() == "at request" and line.strip().startswith("inside "):
            out.append("inside <item>")
            continue
        m = re.match(r"^\s*\d+\.\s+(\S+)", line)
        if m and "failure" not in line:
            failure = m.group(1)
        out.append(shape(line, errored))
    while out and out[-1] == "":
        out.pop()
    return out


def record(newman, out_dir):
    server, base = newman_peer.serve(report_paths.Server)
    for extra, name in (([], "cli_layout.txt"), (["--disable-unicode"], "cli_layout_plain.txt")):
        p = newman_peer.run(newman, report_paths.COLLECTION, report_paths.arguments(base) + extra)
        with open(os.path.join(out_dir, name), "w") as f:
            f.write("\n".join(shapes(p.stdout)) + "\n")
    server.shutdown()


def check(output_path, recorded_path):
    ours = shapes(open(output_path, encoding="utf-8").read())
    theirs = [l.rstrip("\n") for l in open(recorded_path, encoding="utf-8")]
    problems = []
    for i in range(max(len(ours), len(theirs))):
        a = ours[i] if i < len(ours) else "<none>"
        b = theirs[i] if i < len(theirs) else "<none>"
        if a != b:
            problems.append("line %d: newman %r, here %r" % (i + 1, b, a))
    return report_paths.finish(problems)


if __name__ == "__main__":
    report_paths.main(record, check)
