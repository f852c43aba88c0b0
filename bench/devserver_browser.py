#!/usr/bin/env python3
"""Save to new text in the browser: `quolmctl dev server` against `hugo server`, live reload seen
by headless Chromium.

Generates the same N-page site for quolmctl and for Hugo (bench/sites/generate), serves each on
a free loopback port (quolmctl with --interval 1, Hugo with its defaults: in memory, fast render,
its own live reload), opens the same post in one headless Chromium per server (driven by
chromedriver), and then, turn by turn, appends a line carrying a fresh token to that post in each
site. The time of a turn is taken in the browser and on the same clock as the write:

  start: the wall clock (ms) just before the file is written;
  end:   performance.timeOrigin + performance.now() when a MutationObserver first sees the token
         in the document. The observer is installed in every new document before its own
         scripts (CDP Page.addScriptToEvaluateOnNewDocument), so it sees the text whether the
         page is reloaded or patched in place; the token to look for waits in sessionStorage.

Each figure is the median of the edits, with min and max. It also says whether each page carries
a Content-Security-Policy and lists the console errors (policy refusals among them) and failed
requests its browser reported. Usage:

  bench/devserver_browser.py --quolmctl build-release/quolmctl [--pages 1000] [--edits 10]
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Runs first in every document: arms a MutationObserver for the token in sessionStorage and
# stamps the moment it appears. window.qmArm() arms it again in the current document, for a
# server that patches the page instead of loading it again.
OBSERVER = """
window.qmArm = function () {
  var want = sessionStorage.getItem('qmWant');
  if (!want || sessionStorage.getItem('qmSeen')) return;
  var seen = function () {
    var root = document.documentElement;
    if (!root || root.textContent.indexOf(want) < 0) return false;
    sessionStorage.setItem('qmSeen', String(performance.timeOrigin + performance.now()));
    return true;
  };
  if (seen()) return;
  var observer = new MutationObserver(function () { if (seen()) observer.disconnect(); });
  observer.observe(document, {childList: true, subtree: true, characterData: true});
};
window.qmArm();
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"nothing listens on port {port} after {timeout} s")


def wait_for_output(log_path, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            if text in f.read():
                return
        time.sleep(0.2)
    sys.exit(f'"{text}" not in {log_path} after {timeout} s')


class Driver:
    """chromedriver on a free port; each Session is one headless Chromium with a fresh profile."""

    def __init__(self, scratch):
        self.port = free_port()
        self.scratch = scratch
        self.proc = subprocess.Popen(["chromedriver", f"--port={self.port}",
                                      "--allowed-ips=127.0.0.1"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for_port(self.port, 30)

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.read().decode(errors='replace')}") from e


def stop(proc):
    """Ends a process started in a session of its own, then whatever it started and left
    behind (a browser outlives its driver's SIGTERM)."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(30)
    except subprocess.TimeoutExpired:
        pass
    except ProcessLookupError:
        return
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


class Session:
    def __init__(self, driver, name):
        self.driver = driver
        profile = os.path.join(driver.scratch, f"profile-{name}")
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={profile}"]
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:loggingPrefs": {"browser": "ALL"},
            "goog:chromeOptions": {"binary": "/usr/bin/chromium", "args": args}}}}
        self.id = driver.call("POST", "/session", caps)["sessionId"]
        self.cmd("POST", "/goog/cdp/execute",
                 {"cmd": "Page.addScriptToEvaluateOnNewDocument", "params": {"source": OBSERVER}})

    def cmd(self, method, path, body=None):
        return self.driver.call(method, f"/session/{self.id}{path}", body)

    def eval(self, script):
        try:
            return self.cmd("POST", "/execute/sync", {"script": script, "args": []})
        except RuntimeError:
            return None  # the page was going away between two documents

    def open(self, url):
        self.cmd("POST", "/url", {"url": url})

    def severe_console(self):
        return [e["message"] for e in self.cmd("POST", "/se/log", {"type": "browser"})
                if e.get("level") == "SEVERE"]

    def close(self):
        self.cmd("DELETE", "")


def time_edit(session, path, turn, timeout):
    """Milliseconds from just before the write until the token is in the document, or None."""
    token = f"qm-bench-token-{turn}-{time.monotonic_ns()}"
    session.eval(f"sessionStorage.removeItem('qmSeen'); sessionStorage.setItem('qmWant', "
                 f"'{token}'); window.qmArm(); return true;")
    start = time.time() * 1000
    with open(path, "a", encoding="utf-8") as f:
        f.write(f"\nEdited in turn {turn}: {token}.\n")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        seen = session.eval("return sessionStorage.getItem('qmSeen');")
        if seen:
            return float(seen) - start
        time.sleep(0.05)
    return None


def summary(name, values, edits):
    if not values:
        return f"{name}: the new text never appeared ({edits} edits)"
    missed = f", {edits - len(values)} never appeared" if len(values) < edits else ""
    return (f"{name}: median {statistics.median(values):.0f} ms, min {min(values):.0f}, "
            f"max {max(values):.0f} ({len(values)} edits{missed})")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quolmctl", required=True)
    p.add_argument("--pages", type=int, default=1000)
    p.add_argument("--edits", type=int, default=10)
    p.add_argument("--timeout", type=float, default=30, help="seconds to wait for one edit")
    p.add_argument("--keep", action="store_true")
    a = p.parse_args()
    for tool in ("chromedriver", "chromium", "hugo"):
        if not shutil.which(tool):
            sys.exit(f"devserver_browser.py: {tool} is missing (scripts/bootstrap --for=bench)")
    scratch = tempfile.mkdtemp(prefix="qm-browser-")
    procs, driver, sessions = [], None, {}
    try:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench/sites/generate"), "--pages",
                        str(a.pages), "--seed", "1", "--force", scratch], check=True,
                       stdout=subprocess.DEVNULL)
        qport, hport = free_port(), free_port()
        qlog, hlog = os.path.join(scratch, "quolm.log"), os.path.join(scratch, "hugo.log")
        with open(qlog, "w") as out:
            procs.append(subprocess.Popen(
                [os.path.abspath(a.quolmctl), "dev", "server", "-c",
                 os.path.join(scratch, "quolm/site.yaml"), "--id", "dev", "--host", "127.0.0.1",
                 "--port", str(qport), "--interval", "1"],
                stdout=out, stderr=subprocess.STDOUT, start_new_session=True))
        with open(hlog, "w") as out:
            procs.append(subprocess.Popen(
                ["hugo", "server", "--source", os.path.join(scratch, "hugo"), "--bind",
                 "127.0.0.1", "--port", str(hport)],
                stdout=out, stderr=subprocess.STDOUT, start_new_session=True))
        wait_for_output(qlog, 'build "dev" completed', 600)
        wait_for_output(hlog, "Web Server is available", 600)

        post = f"post-{max(1, a.pages // 2):05d}"
        driver = Driver(scratch)
        hugo_post = os.path.join(scratch, f"hugo/content/posts/{post}.md")
        if not os.path.exists(hugo_post):
            hugo_post = os.path.join(scratch, f"hugo/content/posts/{post}/index.md")
        servers = [("quolmctl dev server", qport,
                    os.path.join(scratch, f"quolm/content/posts/{post}/index.md")),
                   ("hugo server", hport, hugo_post)]
        times = {name: [] for name, _, _ in servers}
        for name, port, _ in servers:
            s = sessions[name] = Session(driver, name.split()[0])
            s.open(f"http://127.0.0.1:{port}/posts/{post}/")
            title = s.eval("return document.querySelector('h1') && "
                           "document.querySelector('h1').textContent;")
            if not title:
                sys.exit(f"{name}: /posts/{post}/ has no heading")
        for turn in range(a.edits):
            for name, _, path in servers:
                ms = time_edit(sessions[name], path, turn, a.timeout)
                if ms is not None:
                    times[name].append(ms)
                time.sleep(1.5)
        print(f"{a.pages} pages, one post edited {a.edits} times, "
              f"load before: {os.getloadavg()[0]:.2f}")
        for name, _, _ in servers:
            s = sessions[name]
            print(summary(f"{name}, save to new text in the DOM", times[name], a.edits))
            csp = s.eval("return !!document.querySelector("
                         "'meta[http-equiv=\"Content-Security-Policy\" i]');")
            errors = s.severe_console()
            print(f"  Content-Security-Policy on the page: {'yes' if csp else 'no'}; "
                  f"console errors: {len(errors)}")
            for e in errors[:5]:
                print(f"    {e[:200]}")
    finally:
        for s in sessions.values():
            try:
                s.close()
            except (RuntimeError, OSError):
                pass
        for proc in ([driver.proc] if driver else []) + procs:
            stop(proc)
        if not a.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
