#!/usr/bin/env python3
"""Figures of the desktop host, measured under a virtual X display (Xvfb).

    python3 bench/host_bench.py [BUILD_DIR]

BUILD_DIR (default build-bench) holds bin/lumora and, when the tests were built there, bin/lumora-test-host.
Use an optimised build: figures from an -O0 build mean little. Printed:

- exec to show: from starting `lumora` to the page's request to show the window (warm: first run dropped),
- PSS of the whole process tree (host + web processes) 10 s after the page was shown,
- invoke round trip p50 through the native bridge (measured by the embedded test page, when it is embedded),
- invoke round trip p50 through the test host (HTTP POST over loopback, keep-alive),
- asset serving throughput of the test host (the largest embedded asset, over loopback HTTP).
"""
import glob
import http.client
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

SHOWN = "The page asked for the window to be shown"


def start_xvfb():
    proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = proc.stdout.readline().decode().strip()
    return proc, ":" + display


def log_lines(appdata):
    out = []
    for path in sorted(glob.glob(os.path.join(appdata, "lumora", "logs", "*.log"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            out += [json.loads(line) for line in f if line.strip()]
    return out


def stamp(line):
    t = datetime.strptime(line["timestamp"], "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=timezone.utc)
    return t.timestamp()


def process_tree(root):
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
        except (OSError, IndexError):
            pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo += children.get(pid, [])
    return tree


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except OSError:
            pass
    return total


def run_window(binary, env, appdata, wait_after_show=0.0):
    before = len(log_lines(appdata))
    t0 = time.time()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    shown = None
    deadline = t0 + 60
    while time.time() < deadline and shown is None:
        for line in log_lines(appdata)[before:]:
            if line["message"] == SHOWN:
                shown = stamp(line)
        time.sleep(0.01)
    pss = None
    if shown is not None and wait_after_show:
        time.sleep(wait_after_show)
        pss = pss_kib(process_tree(proc.pid))
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait(timeout=20)
    p50 = None
    for line in log_lines(appdata)[before:]:
        m = re.match(r"invoke round trip p50 (\d+) us", line["message"])
        if m:
            p50 = int(m.group(1))
    return (None if shown is None else shown - t0), pss, p50


def bench_test_host(binary, env):
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    url = proc.stdout.readline().decode().split()[1]
    port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", url).group(1))
    token = url.split("#token=")[1]
    conn = http.client.HTTPConnection("127.0.0.1", port)
    headers = {"X-Lumora-Token": token, "Origin": f"http://127.0.0.1:{port}", "Content-Type": "application/json"}
    body = json.dumps({"cmd": "plugin:app|version", "args": {}}).encode()  # bytes: one send with the headers
    times = []
    for _ in range(2000):
        t = time.perf_counter()
        conn.request("POST", "/__lumora/ipc", body, headers)
        conn.getresponse().read()
        times.append(time.perf_counter() - t)
    p50_us = statistics.median(times) * 1e6

    # The largest asset the page references from index.html, fetched repeatedly.
    conn.request("GET", "/index.html")
    page = conn.getresponse().read().decode()
    paths = set(re.findall(r'(?:src|href)="(/[^"]+)"', page)) - {"/__lumora/bridge.js"}
    sizes = {}
    for p in paths:
        conn.request("GET", p)
        sizes[p] = len(conn.getresponse().read())
    largest = max(sizes, key=sizes.get)
    count, total, t0 = 0, 0, time.perf_counter()
    while time.perf_counter() - t0 < 2.0:
        conn.request("GET", largest)
        total += len(conn.getresponse().read())
        count += 1
    mbps = total / (time.perf_counter() - t0) / 1e6
    proc.stdin.close()
    proc.wait(timeout=10)
    return p50_us, largest, sizes[largest], mbps


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    lumora = os.path.join(build, "bin", "lumora")
    test_host = os.path.join(build, "bin", "lumora-test-host")
    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="lumora-host-bench-")
    appdata = os.path.join(home, "AppData")
    os.makedirs(appdata)
    env = dict(os.environ, DISPLAY=display, HOME=home, APPDATA=appdata, TZ="UTC", GDK_BACKEND="x11")
    env.pop("XDG_RUNTIME_DIR", None)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        if os.path.exists(lumora):
            runs = [run_window(lumora, env, appdata) for _ in range(4)]
            warm = [r[0] for r in runs[1:] if r[0] is not None]
            _, pss, native_p50 = run_window(lumora, env, appdata, wait_after_show=10.0)
            print(f"exec to show (warm, median of {len(warm)}): {statistics.median(warm) * 1000:.0f} ms"
                  f"  [cold first run {runs[0][0] * 1000:.0f} ms]")
            print(f"PSS of the process tree, idle 10 s after show: {pss / 1024:.1f} MiB")
            if native_p50 is not None:
                print(f"invoke round trip p50, native bridge: {native_p50} us")
        if os.path.exists(test_host):
            p50, largest, size, mbps = bench_test_host(test_host, env)
            print(f"invoke round trip p50, test host (HTTP, keep-alive): {p50:.0f} us")
            print(f"asset serving, test host: {mbps:.1f} MB/s ({largest}, {size} bytes per request)")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
