#!/usr/bin/env python3
"""Figures of the desktop host, measured under a virtual X display (Xvfb).

    python3 bench/host_bench.py [BUILD_DIR] [--chat-memory [REFERENCE_BUILD_DIR]]

BUILD_DIR (default build-bench, the optimised build of `make bench`) holds bin/lumora, bin/lumora-window-probe,
bin/bare-webkit-window and bin/lumora-test-host. Printed, each as the median of warm runs (the first run is
dropped), times counted from starting the executable:

- a bare WebKitGTK window (WebKit's defaults but the program's CPU rendering, a one-line page that asks to be
  shown): time to shown, idle PSS,
- the program with its real front end, nobody signed in: time to the page's request to show the window, time to
  an interactive sign-in screen (its e-mail field enabled), idle PSS of the process tree on that screen,
- the program with a signed-in user (seeded through the test host against a loopback identity peer): time to an
  interactive chat screen, idle PSS on it,
- the same after 100 streamed chats in one thread (a loopback OpenAI-compatible model; LUMORA_BENCH_CHATS changes
  the count), the message typed and sent in the page as a user would, and against the same screen after the first
  of those chats (what a long session adds once the first answer has loaded the message view's code),
- the native bridge's invoke round trip p50 (measured by the real page through window.__LUMORA__),
- the test host: invoke round trip p50 (HTTP POST over loopback, keep-alive) and asset serving throughput.

The bare window and the program run alternately (bare, program, bare, program ...), so a change of the machine's
load during the run weighs on both alike; beside the two medians the median of the per-pair ratios (program / bare)
is printed, the figure to compare. LUMORA_BENCH_RUNS sets the number of warm pairs (default 8; one cold pair runs
before them and is only shown in brackets), LUMORA_BENCH_PSS_RUNS the number of alternated idle PSS pairs (default
3; per process and in total, each the median of the samples).

PSS and USS (private memory) are read from /proc/<pid>/smaps_rollup of every process of the tree, 10 s after the
window was shown (the screen is up by then); the split is by process name (the program, WebKitWebProcess,
WebKitNetworkProcess). Service addresses point at the loopback peer, so nothing reaches out.

With --chat-memory only the long session runs: the main process's anonymous memory (RssAnon, and Anonymous of
smaps_rollup) at idle after 1, 100 and 400 streamed chats in one thread. Given a second build folder (another
checkout's bench build), its sessions and this build's alternate (LUMORA_BENCH_PAIRS pairs, default 1).
LUMORA_BENCH_WRAP runs the probe under a wrapper (for instance "heaptrack -o /tmp/probe"); the figures are then read
from the probe's own process.

At the end a summary gives each figure beside its reference (the bare window of the same pairs, the moment the
window was shown in the same run, the chat screen before the chats), its goal, and the machine's 1-minute load
average over the figure's runs.
"""
import glob
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from datetime import datetime, timezone

SHOWN = "The page asked for the window to be shown"
WARM_UP_MS = 500  # the page's wait after its warm-up call, before its first screen
RUNS = max(1, int(os.environ.get("LUMORA_BENCH_RUNS", "8")))  # warm runs; one cold run goes before them
PSS_RUNS = max(1, int(os.environ.get("LUMORA_BENCH_PSS_RUNS", "3")))
IDLE_SECONDS = 10.0
CHATS = int(os.environ.get("LUMORA_BENCH_CHATS", "100"))
USER = "ana.perez@lumora.edu.example"


# ---- loopback identity platform and Graph (sign-in and the organisation's configuration, which is absent), and
# the organisation's telemetry
class IdentityPeer(http.server.BaseHTTPRequestHandler):
    issued = 0

    def log_message(self, *args):
        pass

    def reply(self, code, value):
        body = json.dumps(value).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if urllib.parse.urlparse(self.path).path == "/v1.0/me":
            return self.reply(200, {"id": "5f1c0a2e-user", "displayName": "Ana Pérez", "givenName": "Ana",
                                    "surname": "Pérez", "mail": USER, "userPrincipalName": USER,
                                    "jobTitle": "Docente", "preferredLanguage": "es-ES"})
        self.reply(404, {"error": {"code": "NotFound"}})

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path.endswith("/oauth2/v2.0/token"):
            IdentityPeer.issued += 1
            n = IdentityPeer.issued
            return self.reply(200, {"access_token": f"access-{n}", "token_type": "Bearer", "refresh_token": f"refresh-{n}",
                                    "expires_in": 3600, "scope": "openid profile User.Read"})
        # The organisation's back end takes the usage events, as a real one does: refused, they would stay queued
        # in the program (up to its bound) and count in a long session's memory.
        if self.path == "/v1/telemetry":
            return self.reply(200, {})
        self.reply(404, {"error": {"code": "NotFound"}})


# ---- loopback OpenAI-compatible model: answers "Pregunta <i>" with "clave<i> …", streamed in small pieces
class ModelPeer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = json.dumps({"object": "list", "data": [{"id": "qwen", "object": "model"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
        asked = ""
        for message in request.get("messages", []):
            if message.get("role") == "user":
                content = message.get("content")
                asked = content if isinstance(content, str) else json.dumps(content)
        m = re.search(r"Pregunta (\d+)", asked)
        text = (f"clave{m.group(1) if m else 'x'} y algo más de texto para la respuesta, con una lista:\n\n"
                "- primero\n- segundo\n\nY un párrafo final para que el mensaje tenga un tamaño normal.")
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()

        def block(delta, finish=None):
            chunk = {"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "qwen",
                     "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            self.wfile.write(f"data: {json.dumps(chunk)}\n\n".encode())
            self.wfile.flush()

        block({"role": "assistant", "content": ""})
        for i in range(0, len(text), 12):
            block({"content": text[i:i + 12]})
            time.sleep(0.005)
        block({}, "stop")
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()
        self.close_connection = True


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is not the peer's concern


def start_identity_peer():
    server = QuietServer(("127.0.0.1", 0), IdentityPeer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def start_model_peer():
    server = QuietServer(("127.0.0.1", 0), ModelPeer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/v1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- processes
def start_xvfb():
    proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = proc.stdout.readline().decode().strip()
    return proc, ":" + display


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


def memory_by_process(root):
    """{"pss": {name: KiB}, "uss": {name: KiB}} over the tree of `root`, both read at once; the root is "program",
    web processes by their kind. USS is the process's private memory (Private_Clean + Private_Dirty)."""
    out = {"pss": {}, "uss": {}}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as f:
                rollup = f.read().splitlines()
        except OSError:
            continue
        pss = sum(int(l.split()[1]) for l in rollup if l.startswith("Pss:"))
        uss = sum(int(l.split()[1]) for l in rollup if l.startswith(("Private_Clean:", "Private_Dirty:")))
        name = "program" if pid == root else ("web" if "WebProc" in comm else "network" if "Network" in comm else comm)
        out["pss"][name] = out["pss"].get(name, 0) + pss
        out["uss"][name] = out["uss"].get(name, 0) + uss
    return out


def pss_text(parts):
    total = sum(parts.values())
    split = ", ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(parts.items(), key=lambda kv: -kv[1]))
    return f"{total / 1024:.1f} MiB ({split})"


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def read_lines_until(proc, wanted, timeout=60):
    """Lines "<key> <value>" of the probe's output, until one of `wanted` keys or the end."""
    got = {}
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = proc.stdout.readline().decode()
        if not line:
            break
        key, _, value = line.strip().partition(" ")
        got[key] = value
        if key in wanted or key == "timeout":
            break
    return got


def log_lines(appdata):
    """The program's log records so far. The log is read while the program writes it: a last line that does not
    end in a line break yet is cut short and is left for the next read."""
    out = []
    for path in sorted(glob.glob(os.path.join(appdata, "lumora", "logs", "*.log"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            out += [json.loads(line) for line in f if line.endswith("\n") and line.strip()]
    return out


def stamp(line):
    return datetime.strptime(line["timestamp"], "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=timezone.utc).timestamp()


# ---- the three windows
def run_bare(binary, env, idle=0.0):
    t0 = time.time()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    got = read_lines_until(proc, {"shown"})
    memory = None
    if "shown" in got and idle:
        time.sleep(idle)
        memory = memory_by_process(proc.pid)
    stop(proc)
    return (float(got["shown"]) - t0 if "shown" in got else None), memory


def run_program(binary, env, appdata, idle=0.0):
    """The real program: time to its request to show the window (from its log), its memory `idle` s later."""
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
    memory = None
    if shown is not None and idle:
        time.sleep(idle)
        memory = memory_by_process(proc.pid)
    stop(proc)
    return (None if shown is None else shown - t0), memory


def run_probe(binary, env, screen):
    t0 = time.time()
    proc = subprocess.Popen([binary], env=dict(env, LUMORA_PROBE_SCREEN=screen), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    got = read_lines_until(proc, {"bridge_p50_us"})
    stop(proc)
    times = {k: float(v) - t0 for k, v in got.items() if k in ("shown", "signin", "chat")}
    p50 = got.get("bridge_p50_us")
    return times, (int(p50) if p50 and p50.isdigit() else None), "timeout" in got


def run_chats(binary, env, count):
    """Idle memory of the chat screen, after its first streamed chat, and after `count` chats in one thread:
    (before, after the first, after all, outcome)."""
    proc = subprocess.Popen([binary], env=dict(env, LUMORA_PROBE_SCREEN="chat", LUMORA_PROBE_CHATS=str(count)),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)

    def chat(k):
        proc.stdin.write(f"go {k}\n".encode())
        proc.stdin.flush()
        return read_lines_until(proc, {"chats"}, timeout=900).get("chats", "no answer")

    try:
        if "ready" not in read_lines_until(proc, {"ready"}):
            return None, None, None, "the chat screen was not reached"
        time.sleep(IDLE_SECONDS)
        before = memory_by_process(proc.pid)
        outcome = chat(1)
        if outcome != "1" or count <= 1:
            time.sleep(IDLE_SECONDS)
            return before, None, memory_by_process(proc.pid), outcome
        time.sleep(IDLE_SECONDS)
        first = memory_by_process(proc.pid)
        outcome = chat(count - 1)
        time.sleep(IDLE_SECONDS)
        return before, first, memory_by_process(proc.pid), outcome
    finally:
        stop(proc)


def anonymous_memory(pid):
    """The process's anonymous memory in KiB: RssAnon of /proc/<pid>/status and Anonymous of smaps_rollup."""
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    out["rss_anon"] = int(line.split()[1])
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Anonymous:"):
                    out["anonymous"] = int(line.split()[1])
    except OSError:
        return None
    return out if len(out) == 2 else None


def main_process(root):
    """The program's own process in the tree of `root`: the root itself, or under a wrapper (LUMORA_BENCH_WRAP, for
    instance heaptrack) the process running the probe."""
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("lumora-window"):
                    return pid
        except OSError:
            pass
    return root


def run_chat_memory(binary, env, rounds):
    """The main process's anonymous memory at idle on the chat screen after each count of `rounds` (cumulative
    chats in one thread): [(chats, {"rss_anon", "anonymous"} KiB)], and the outcome of the last round."""
    wrap = os.environ.get("LUMORA_BENCH_WRAP", "").split()
    proc = subprocess.Popen(wrap + [binary], env=dict(env, LUMORA_PROBE_SCREEN="chat",
                                                     LUMORA_PROBE_CHATS=str(rounds[-1])),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    figures, outcome, sent = [], "the chat screen was not reached", 0
    try:
        if "ready" not in read_lines_until(proc, {"ready"}, timeout=120):
            return figures, outcome
        time.sleep(IDLE_SECONDS)
        pid = main_process(proc.pid)
        figures.append((0, anonymous_memory(pid)))
        for total in rounds:
            proc.stdin.write(f"go {total - sent}\n".encode())
            proc.stdin.flush()
            outcome = read_lines_until(proc, {"chats"}, timeout=1800).get("chats", "no answer")
            if outcome != str(total):
                break
            sent = total
            time.sleep(IDLE_SECONDS)
            figures.append((total, anonymous_memory(pid)))
        if wrap:
            # The probe ends at once, freeing nothing, so that the profiler's data holds what was allocated at
            # idle after the last round (as "leaked"); terminated, the profiler would lose its data.
            proc.stdin.write(b"quit\n")
            proc.stdin.flush()
            try:
                proc.wait(timeout=300)
            except subprocess.TimeoutExpired:
                pass
        return figures, outcome
    finally:
        stop(proc)


def chat_memory_table(label, figures, outcome, load):
    """Prints one session's figures: each round beside the screen before any chat and, per chat, beside the first
    chat. Returns the KiB a chat after the first at the last round (None when the session did not get there)."""
    print(f"== {label}: main process, anonymous memory at idle after streamed chats in one thread (load {load}; "
          f"last round: {outcome})")
    base_figure = figures[0][1] if figures and figures[0][1] else None
    one = next((m for n, m in figures if n == 1 and m), None)
    slope = None
    for count, memory in figures:
        if not memory:
            print(f"{count:>5} chats: n/a")
            continue
        line = f"{count:>5} chats: RssAnon {memory['rss_anon'] / 1024:7.1f} MiB, Anonymous " \
               f"{memory['anonymous'] / 1024:7.1f} MiB"
        if base_figure:
            line += f"  ({(memory['rss_anon'] - base_figure['rss_anon']) / 1024:+.1f} MiB over the screen before"
            line += " any chat"
            if one and count > 1:
                slope = (memory["rss_anon"] - one["rss_anon"]) / (count - 1)
                line += f", {slope:+.1f} KiB a chat after the first"
            line += ")"
        print(line)
    return slope


def chat_memory_main(binary, base, peer_url, reference=None):
    """Only the long session: the main process's anonymous memory after 1, 100 and 400 chats (LUMORA_BENCH_ROUNDS,
    comma-separated cumulative counts, changes them), at idle, beside the chat screen before the first chat. With
    `reference` (the binaries of another build), its sessions and this build's alternate, reference first,
    LUMORA_BENCH_PAIRS times (default 1), each in a product folder of its own."""
    rounds = [int(n) for n in os.environ.get("LUMORA_BENCH_ROUNDS", "1,100,400").split(",")]
    pairs = max(1, int(os.environ.get("LUMORA_BENCH_PAIRS", "1")))
    builds = [("reference", reference), ("this build", binary)] if reference else [("this build", binary)]
    model, model_url = start_model_peer()
    root = tempfile.mkdtemp(prefix="lumora-chat-memory-")
    slopes = {label: [] for label, _ in builds}
    try:
        for pair in range(pairs if reference else 1):
            for label, build in builds:
                port = free_port()
                env, _ = product_env(base, os.path.join(root, f"{pair}-{len(slopes[label])}-{label[0]}"), peer_url,
                                     port)
                seed_product_folder(build["lumora-test-host"], env, peer_url, port, signed_in=True,
                                    model_url=model_url)
                load = os.getloadavg()[0]
                figures, outcome = run_chat_memory(build["lumora-window-probe"], env, rounds)
                load = f"{min(load, os.getloadavg()[0]):.1f}-{max(load, os.getloadavg()[0]):.1f}"
                slopes[label].append(chat_memory_table(label, figures, outcome, load))
        if reference:
            for label, values in slopes.items():
                shown = ", ".join("n/a" if v is None else f"{v:+.1f}" for v in values)
                print(f"{label}: KiB a chat after the first, at the last round: {shown}")
        print("goal: flat after the first chats (a few KiB a chat at most); the web process is not counted")
    finally:
        model.shutdown()
        shutil.rmtree(root, ignore_errors=True)


def median_pss(samples):
    """Per process name and in total, the median over `samples` ({name: KiB} each): (parts, total)."""
    samples = [s for s in samples if s]
    if not samples:
        return None, None
    names = {k for s in samples for k in s}
    parts = {k: statistics.median([s.get(k, 0) for s in samples]) for k in names}
    return parts, statistics.median([sum(s.values()) for s in samples])


def median_pss_text(samples):
    parts, total = median_pss(samples)
    if parts is None:
        return "n/a"
    split = ", ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(parts.items(), key=lambda kv: -kv[1]))
    return f"{total / 1024:.1f} MiB ({split}; median of {len([s for s in samples if s])})"


def median_ratio(pairs):
    ratios = [b / a for a, b in pairs if a and b]
    return f"{statistics.median(ratios):.2f}x" if ratios else "n/a"


def median_ms(values):
    values = [v for v in values if v is not None]
    return f"{statistics.median(values) * 1000:.0f} ms" if values else "n/a"


# ---- the test host: seeding a product folder, and its own figures
class TestHost:
    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        url = self.proc.stdout.readline().decode().split()[1]
        self.port = int(re.match(r"http://127\.0\.0\.1:(\d+)/", url).group(1))
        self.token = url.split("#token=")[1]
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port)
        self.headers = {"X-Lumora-Token": self.token, "Origin": f"http://127.0.0.1:{self.port}",
                        "Content-Type": "application/json"}

    def call(self, cmd, args=None):
        self.conn.request("POST", "/__lumora/ipc", json.dumps({"cmd": cmd, "args": args or {}}).encode(), self.headers)
        reply = json.loads(self.conn.getresponse().read())
        if not reply.get("ok"):
            raise RuntimeError(f"{cmd}: {reply}")
        return reply.get("value")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)


def seed_product_folder(test_host, env, peer_url, callback_port, signed_in, model_url=None):
    """Points the organisation's address at the peer; with `signed_in`, signs the user in (stored tokens); with
    `model_url`, adds the loopback model and makes it the active one."""
    host = TestHost(test_host, env)
    try:
        config = host.call("get_config")
        host.call("update_config", {"config": dict(config, backend_url=peer_url)})
        if not signed_in:
            return
        url = host.call("start_microsoft_login", {"email": USER})
        state = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)["state"][0]
        # The browser's redirect to the callback listener, which starts in the background.
        for _ in range(250):
            try:
                c = http.client.HTTPConnection("127.0.0.1", callback_port, timeout=5)
                c.request("GET", f"/auth/callback?code=bench-code&state={urllib.parse.quote(state)}")
                c.getresponse().read()
                break
            except OSError:
                time.sleep(0.02)
        host.call("complete_microsoft_login", {"code": "bench-code", "state": state})
        host.call("mark_setup_complete")  # the first-run set-up would cover the chat screen
        if model_url:
            model = host.call("add_custom_ai_model", {"name": "Local", "provider": "lmstudio", "endpoint": model_url,
                                                     "apiKey": "", "modelId": "qwen"})
            model_id = model.get("id") if isinstance(model, dict) else model
            host.call("switch_to_custom_model", {"modelId": model_id})
    finally:
        host.close()


def bench_test_host(binary, env):
    host = TestHost(binary, env)
    conn, headers = host.conn, host.headers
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
    host.close()
    return p50_us, largest, sizes[largest], mbps


def product_env(base_env, home, peer_url, callback_port):
    appdata = os.path.join(home, "AppData")
    os.makedirs(appdata)
    endpoints = os.path.join(home, "endpoints.json")
    with open(endpoints, "w") as f:
        json.dump({"microsoft_identity_url": peer_url, "microsoft_graph_url": peer_url + "/v1.0",
                   "sign_in_callback_port": str(callback_port)}, f)
    return dict(base_env, HOME=home, APPDATA=appdata, LUMORA_TEST_ENDPOINTS=endpoints), appdata


class Loads:
    """The machine's 1-minute load average, sampled around a figure's runs."""

    def __init__(self):
        self.values = []

    def sample(self):
        self.values.append(os.getloadavg()[0])

    def text(self):
        if not self.values:
            return "n/a"
        low, high = min(self.values), max(self.values)
        return f"{low:.1f}" if round(low, 1) == round(high, 1) else f"{low:.1f}-{high:.1f}"


class Summary:
    """The figures beside their references and goals, printed together at the end."""

    def __init__(self):
        self.rows = []

    def add(self, name, value, form, reference, limit, goal, loads):
        if value is None or value == []:
            self.rows.append((name, "n/a", reference, goal, "", loads.text()))
            return
        met = "" if limit is None else ("met" if value <= limit else "not met")
        self.rows.append((name, form.format(value), reference, goal, met, loads.text()))

    def print(self):
        print("== summary: each figure beside its reference, measured alternately in this run, with the load")
        width = max(len(r[0]) for r in self.rows) if self.rows else 0
        for name, value, reference, goal, met, load in self.rows:
            verdict = f"  goal {goal}: {met}" if goal else ""
            print(f"{name:<{width}}  {value:>10}{verdict}  (load {load}; {reference})")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    chat_memory_only = "--chat-memory" in sys.argv[1:]
    build = args[0] if args else "build-bench"
    reference_build = args[1] if chat_memory_only and len(args) > 1 else None
    needed = ("lumora-window-probe", "lumora-test-host") if chat_memory_only else \
        ("lumora", "lumora-window-probe", "bare-webkit-window", "lumora-test-host")

    def binaries(folder):
        found = {name: os.path.join(folder, "bin", name) for name in needed}
        missing = [n for n, path in found.items() if not os.path.exists(path)]
        if missing:
            print(f"missing in {folder}/bin: {', '.join(missing)} (build the bench build: make bench)")
            sys.exit(1)
        return found

    binary = binaries(build)
    reference = binaries(reference_build) if reference_build else None
    xvfb, display = start_xvfb()
    peer, peer_url = start_identity_peer()
    root = tempfile.mkdtemp(prefix="lumora-host-bench-")
    base = dict(os.environ, DISPLAY=display, TZ="UTC", GDK_BACKEND="x11")
    base.pop("XDG_RUNTIME_DIR", None)
    base.pop("WAYLAND_DISPLAY", None)
    summary = Summary()
    if chat_memory_only:
        try:
            chat_memory_main(binary, base, peer_url, reference)
        finally:
            peer.shutdown()
            xvfb.terminate()
            xvfb.wait()
            shutil.rmtree(root, ignore_errors=True)
        return
    try:
        bare_home = os.path.join(root, "bare")
        os.makedirs(bare_home)
        bare_env = dict(base, HOME=bare_home)
        port = free_port()
        env, appdata = product_env(base, os.path.join(root, "signed-out"), peer_url, port)
        seed_product_folder(binary["lumora-test-host"], env, peer_url, port, signed_in=False)

        # Alternated, the first pair cold.
        pairs, loads = [], Loads()
        for i in range(RUNS + 1):
            if i:
                loads.sample()
            pairs.append((run_bare(binary["bare-webkit-window"], bare_env)[0],
                          run_program(binary["lumora"], env, appdata)[0]))
        loads.sample()
        bare, shown = [p[0] for p in pairs], [p[1] for p in pairs]
        print(f"bare WebKitGTK window: shown {median_ms(bare[1:])}  [cold {median_ms(bare[:1])}]")
        print(f"program, exec to show: {median_ms(shown[1:])}  [cold {median_ms(shown[:1])}]")
        print(f"program / bare window, exec to show: median of {len(pairs) - 1} pair ratios {median_ratio(pairs[1:])}"
              f"  [cold {median_ratio(pairs[:1])}]")
        ratios = [b / a for a, b in pairs[1:] if a and b]
        summary.add("shown, program / bare window", ratios and statistics.median(ratios), "{:.2f}x",
                    f"bare {median_ms(bare[1:])}, program {median_ms(shown[1:])}", 1.10, "<= 1.10x", loads)

        mem_pairs, loads = [], Loads()
        for _ in range(PSS_RUNS):
            loads.sample()
            mem_pairs.append((run_bare(binary["bare-webkit-window"], bare_env, idle=IDLE_SECONDS)[1],
                              run_program(binary["lumora"], env, appdata, idle=IDLE_SECONDS)[1]))
        loads.sample()
        for kind, label in (("pss", "PSS"), ("uss", "USS")):
            bare_mem = [b[kind] for b, _ in mem_pairs if b]
            mem = [p[kind] for _, p in mem_pairs if p]
            print(f"bare WebKitGTK window: idle {label} {median_pss_text(bare_mem)}")
            print(f"program, idle {label} on the sign-in screen: {median_pss_text(mem)}")
            extra = [(sum(b[kind].values()), sum(p[kind].values())) for b, p in mem_pairs if b and p]
            if not extra:
                continue
            diff = statistics.median([p - b for b, p in extra]) / 1024
            print(f"program - bare window, idle {label}: median of {len(extra)} pair differences {diff:+.1f} MiB")
            per_name = {name: statistics.median([p[kind].get(name, 0) - b[kind].get(name, 0) for b, p in mem_pairs
                                                if b and p]) / 1024
                        for name in {n for b, p in mem_pairs if b and p for n in (*b[kind], *p[kind])}}
            split = ", ".join(f"{n} {v:+.0f}" for n, v in sorted(per_name.items(), key=lambda kv: -kv[1]))
            summary.add(f"idle {label}, program - bare window", diff, "{:+.1f} MiB",
                        f"bare {statistics.median([b for b, _ in extra]) / 1024:.0f} MiB; by process {split}",
                        20.0 if kind == "pss" else None, "<= +20 MiB" if kind == "pss" else "", loads)

        probes, loads = [], Loads()
        for _ in range(RUNS + 1):
            loads.sample()
            probes.append(run_probe(binary["lumora-window-probe"], env, "signin"))
        loads.sample()
        print(f"program, exec to an interactive sign-in screen: {median_ms([p[0].get('signin') for p in probes[1:]])}")
        after_shown = [p[0]["signin"] - p[0]["shown"] for p in probes[1:] if "signin" in p[0] and "shown" in p[0]]
        print(f"program, shown to an interactive sign-in screen: {median_ms(after_shown)}")
        summary.add("first screen usable, after shown", after_shown and statistics.median(after_shown) * 1000,
                    "+{:.0f} ms", f"shown at {median_ms([p[0].get('shown') for p in probes[1:]])} from exec, "
                    f"the page's warm-up wait {WARM_UP_MS} ms of it", 500.0, "<= +500 ms", loads)
        p50s = [p[1] for p in probes[1:] if p[1] is not None]
        if p50s:
            print(f"invoke round trip p50, native bridge (real page): {statistics.median(p50s):.0f} us")

        port = free_port()
        env, appdata = product_env(base, os.path.join(root, "signed-in"), peer_url, port)
        seed_product_folder(binary["lumora-test-host"], env, peer_url, port, signed_in=True)
        probes = [run_probe(binary["lumora-window-probe"], env, "chat") for _ in range(RUNS + 1)]
        if any(p[2] for p in probes):
            print("program, signed in: the chat screen was not reached in 60 s")
        print(f"program, signed in, exec to an interactive chat screen: "
              f"{median_ms([p[0].get('chat') for p in probes[1:]])}")

        model, model_url = start_model_peer()
        port = free_port()
        env, appdata = product_env(base, os.path.join(root, "chats"), peer_url, port)
        seed_product_folder(binary["lumora-test-host"], env, peer_url, port, signed_in=True, model_url=model_url)
        loads = Loads()
        loads.sample()
        before, first, after, outcome = run_chats(binary["lumora-window-probe"], env, CHATS)
        loads.sample()
        model.shutdown()
        # The probe, not the program: only the probe points the seeded session at the loopback peers, so this is
        # the signed-in chat screen's idle figure.
        if before:
            print(f"program, signed in, idle PSS on the chat screen: {pss_text(before['pss'])}")
        if before and after:
            for kind, label in (("pss", "PSS"), ("uss", "USS")):
                growth = (sum(after[kind].values()) / sum(before[kind].values()) - 1) * 100
                print(f"program, {CHATS} streamed chats in one thread ({outcome}): idle {label} "
                      f"{pss_text(before[kind])} -> {pss_text(after[kind])}, {growth:+.0f} %")
                summary.add(f"{label} after {CHATS} streamed chats", growth, "{:+.0f} %",
                            f"before {sum(before[kind].values()) / 1024:.0f} MiB, after "
                            f"{sum(after[kind].values()) / 1024:.0f} MiB ({outcome})",
                            10.0 if kind == "pss" else None, "<= +10 %" if kind == "pss" else "", loads)
            # What the session adds once the first answer has loaded the message view's code and warmed the engine.
            if first:
                growth = (sum(after["pss"].values()) / sum(first["pss"].values()) - 1) * 100
                print(f"program, after the first chat -> after {CHATS}: idle PSS {pss_text(first['pss'])} -> "
                      f"{pss_text(after['pss'])}, {growth:+.0f} %")
                summary.add(f"PSS after {CHATS} chats, over the first", growth, "{:+.0f} %",
                            f"after the first {sum(first['pss'].values()) / 1024:.0f} MiB", None, "", loads)
        else:
            print(f"program, {CHATS} streamed chats in one thread: {outcome}")

        p50, largest, size, mbps = bench_test_host(binary["lumora-test-host"], dict(base, HOME=root,
                                                   APPDATA=os.path.join(root, "signed-out", "AppData")))
        print(f"invoke round trip p50, test host (HTTP, keep-alive): {p50:.0f} us")
        print(f"asset serving, test host: {mbps:.1f} MB/s ({largest}, {size} bytes per request)")
        summary.print()
    finally:
        peer.shutdown()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
