#!/usr/bin/env python3
"""One edit on a generated site: the development server's rebuild time against Hugo's.

Generates the same N-page site for quolmctl and for Hugo (bench/sites/generate), starts
`quolmctl dev server` and `hugo server --renderToDisk` on free loopback ports, and then, turn
by turn, appends a line to one content page in each site (or, with --change layout, a comment
to the layout of single pages, which rebuilds every page) and times the rebuild:

  quolmctl: from the line "1 change detected, refreshing build..." (printed after the scan
            that sees the edit) to the empty line after the build summary (build finished,
            stale files swept, the reload event sent); and from the save (the edited file
            closed) to that change line, and to that empty line;
  Hugo:     its own "Total in N ms" for the rebuild (left out with --without-hugo).

Each figure is the median of the edits, with min and max. Usage:

  bench/devserver_rebuild.py --quolmctl build-release/quolmctl [--pages 1000] [--edits 10]
                            [--change page|layout] [--interval 1] [--without-hugo]
"""

import argparse
import os
import queue
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """A server process whose output lines arrive with the time they were read."""

    def __init__(self, args, cwd=None):
        self.proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def wait_for(self, pattern, timeout=600):
        deadline = time.monotonic() + timeout
        while True:
            t, line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if line is None:
                sys.exit("server ended early")
            m = re.search(pattern, line)
            if m:
                return t, m

    def drain(self):
        while not self.lines.empty():
            self.lines.get_nowait()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def edit(path, turn):
    with open(path, "a", encoding="utf-8") as f:
        if path.endswith(".html"):
            f.write(f"<!-- edited in turn {turn} -->\n")
        else:
            f.write(f"\nEdited in turn {turn}.\n")


def edited_files(scratch, change):
    """The file edited in each site."""
    if change == "layout":
        return (os.path.join(scratch, "quolm/layouts/default.html"),
                os.path.join(scratch, "hugo/layouts/_default/single.html"))
    hugo = os.path.join(scratch, "hugo/content/posts/post-00500.md")
    if not os.path.exists(hugo):
        hugo = os.path.join(scratch, "hugo/content/posts/post-00500/index.md")
    return os.path.join(scratch, "quolm/content/posts/post-00500/index.md"), hugo


def summary(name, values):
    return (f"{name}: median {statistics.median(values):.0f} ms, "
            f"min {min(values):.0f}, max {max(values):.0f} ({len(values)} edits)")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quolmctl", required=True)
    p.add_argument("--pages", type=int, default=1000)
    p.add_argument("--edits", type=int, default=10)
    p.add_argument("--change", choices=["page", "layout"], default="page")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--interval", default="1", help="the server's scan interval in seconds")
    p.add_argument("--without-hugo", action="store_true")
    a = p.parse_args()
    scratch = tempfile.mkdtemp(prefix="qm-rebuild-")
    try:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench/sites/generate"), "--pages",
                        str(a.pages), "--seed", "1", "--force", scratch], check=True,
                       stdout=subprocess.DEVNULL)
        qport, hport = free_port(), free_port()
        quolm = Server([os.path.abspath(a.quolmctl), "dev", "server", "-c",
                        os.path.join(scratch, "quolm/site.yaml"), "--id", "dev", "--host",
                        "127.0.0.1", "--port", str(qport), "--interval", a.interval])
        hugo = None
        if not a.without_hugo:
            hugo = Server(["hugo", "server", "--source", os.path.join(scratch, "hugo"),
                           "--bind", "127.0.0.1", "--port", str(hport), "--renderToDisk",
                           "--disableFastRender", "--destination",
                           os.path.join(scratch, "hugo-public")])
        quolm.wait_for(r'^build "dev" completed')
        if hugo:
            hugo.wait_for(r"Web Server is available")
        q_times, to_start, to_end, h_times = [], [], [], []
        q_file, h_file = edited_files(scratch, a.change)
        for turn in range(a.edits):
            quolm.drain()
            edit(q_file, turn)
            saved = time.monotonic()
            start, _ = quolm.wait_for(r"^1 change detected, refreshing build\.\.\.$")
            quolm.wait_for(r"^TOTAL ")
            end, _ = quolm.wait_for(r"^$")
            q_times.append((end - start) * 1000)
            to_start.append((start - saved) * 1000)
            to_end.append((end - saved) * 1000)
            if hugo:
                hugo.drain()
                edit(h_file, turn)
                _, m = hugo.wait_for(r"Total in (\d+) ms")
                h_times.append(float(m.group(1)))
            time.sleep(1.5)
        quolm.stop()
        if hugo:
            hugo.stop()
        what = "the single-page layout" if a.change == "layout" else "one page"
        print(f"{a.pages} pages, {what} edited {a.edits} times")
        print(summary("quolmctl dev server rebuild", q_times))
        print(summary("quolmctl save to rebuild start", to_start))
        print(summary("quolmctl save to rebuild end", to_end))
        if hugo:
            print(summary("hugo server rebuild (its own figure)", h_times))
    finally:
        if not a.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
