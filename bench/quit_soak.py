#!/usr/bin/env python3
"""Quits at random moments of running work, counted: does the test host ever crash, hang or store a cut run as
complete?

    python3 bench/quit_soak.py [BUILD_DIR] [--rounds N] [--seed S]

BUILD_DIR (default build) holds bin/lumora-test-host and test-data/embedding-model. Each round copies a prepared
data folder (a keyless model server on a loopback peer that streams slowly, a scheduled prompt, the generated
embedding model, a finished set-up), starts the test host on it, starts one job and, a random time
(0-3 s) after the work began, tells the host to quit by a random way out (its standard input closing, SIGTERM or
SIGINT). The work of a round is, in turn:

- a scheduled prompt due at start, streaming its answer (the quit comes after its first model request),
- a chat turn sent through the host, streaming its answer (likewise),
- the files integration's synchronisation started by `pipeline_start` over a folder of 3,000 files,
- the indexing of a configured folder at start (automatic indexing on), quit while it runs.

"run hit" counts the sync and indexing rounds whose quit found the files pipeline running (the shutdown logged its
cancellation); the others quit before the run began or after it ended.

Counted per work: rounds, crashes (the host died of a signal or ended with a status other than 0), hangs (not
gone 5 s after the quit), the time from the quit to the process's end (median and maximum), and, for the two
streaming works, whether the cut answer was stored as stopped ("status":"cancelled") and never as complete, and
whether a scheduled run was left due (not recorded as run). Exits 1 when any round crashed, hung or stored a cut
answer as complete.
"""
import argparse
import http.client
import http.server
import json
import os
import random
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

DUE = "2020-01-01T09:00:00+00:00"
QUIT_BOUND_S = 5.0


class SlowModel(http.server.BaseHTTPRequestHandler):
    """An OpenAI-compatible chat endpoint that streams a word every 50 ms for 30 s."""
    protocol_version = "HTTP/1.1"
    requests = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        with SlowModel.lock:
            SlowModel.requests += 1
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for i in range(600):
                chunk = {"id": "c", "object": "chat.completion.chunk", "model": "m-1",
                         "choices": [{"index": 0, "delta": {"content": f"palabra{i} "}, "finish_reason": None}]}
                self.write_chunk(f"data: {json.dumps(chunk)}\n\n")
                time.sleep(0.05)
            done = {"id": "c", "object": "chat.completion.chunk", "model": "m-1",
                    "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}
            self.write_chunk(f"data: {json.dumps(done)}\n\ndata: [DONE]\n\n")
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def write_chunk(self, text):
        data = text.encode()
        self.wfile.write(f"{len(data):x}\r\n".encode() + data + b"\r\n")
        self.wfile.flush()


class Host:
    def __init__(self, exe, appdata):
        env = dict(os.environ, APPDATA=appdata)
        env.pop("LUMORA_TEST_ENDPOINTS", None)
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        line = self.proc.stdout.readline().decode().strip()
        prefix = "lumora-test-host http://127.0.0.1:"
        if not line.startswith(prefix):
            raise RuntimeError(f"the test host did not start: {line!r}")
        rest = line[len(prefix):]
        self.port = int(rest.split("/")[0])
        self.token = rest.split("#token=")[1]

    def invoke(self, cmd, args=None, timeout=60):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request("POST", "/__lumora/ipc", json.dumps({"cmd": cmd, "args": args or {}}),
                         {"X-Lumora-Token": self.token, "X-Lumora-Window": "main",
                          "Origin": f"http://127.0.0.1:{self.port}", "Content-Type": "application/json"})
            reply = json.loads(conn.getresponse().read() or b"null")
        finally:
            conn.close()
        if not isinstance(reply, dict) or not reply.get("ok"):
            raise RuntimeError(f"{cmd}: {reply}")
        return reply.get("value")

    def quit(self, way):
        """Returns (returncode or None when it hung, seconds to the end)."""
        start = time.monotonic()
        if way == "stdin":
            self.proc.stdin.close()
        else:
            self.proc.send_signal(way)
        try:
            code = self.proc.wait(timeout=QUIT_BOUND_S)
            return code, time.monotonic() - start
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, time.monotonic() - start


def prepare(exe, build, template, model_url, files_dir):
    os.makedirs(os.path.join(template, "lumora"), exist_ok=True)
    host = Host(exe, template)
    added = host.invoke("add_custom_ai_model", {"name": "Local", "provider": "openai", "endpoint": model_url,
                                                "apiKey": "sk-local-key", "modelId": "m-1"})
    host.invoke("switch_to_custom_model", {"modelId": added["id"]})
    host.invoke("scheduler_cron_create", {"name": "Cada minuto", "cronExpr": "* * * * *", "message": "Resume mi día"})
    host.quit("stdin")
    shutil.copytree(os.path.join(build, "test-data", "embedding-model"),
                    os.path.join(template, "lumora", "fastembed_cache"), dirs_exist_ok=True)
    open(os.path.join(template, "lumora", ".setup_complete"), "w").close()
    os.makedirs(files_dir, exist_ok=True)
    words = ["informe", "reunión", "presupuesto", "campus", "alumnos", "horario", "examen", "proyecto"]
    rng = random.Random(7)
    for i in range(3000):
        with open(os.path.join(files_dir, f"nota_{i:04d}.txt"), "w") as f:
            f.write(" ".join(rng.choice(words) for _ in range(200)))


def database(appdata):
    return sqlite3.connect(os.path.join(appdata, "lumora", "lumora.db"), timeout=30)


def set_task(appdata, due):
    db = database(appdata)
    if due:
        db.execute("UPDATE scheduled_tasks SET next_run = ?, enabled = 1", (DUE,))
    else:
        db.execute("UPDATE scheduled_tasks SET enabled = 0")
    db.commit()
    db.close()


def configure_folder(appdata, files_dir):
    path = os.path.join(appdata, "lumora", "config.json")
    with open(path) as f:
        config = json.load(f)
    config["folders"] = [{"path": files_dir, "name": os.path.basename(files_dir), "is_onedrive": False,
                          "index_status": "Pending"}]
    config["auto_indexing_enabled"] = True
    with open(path, "w") as f:
        json.dump(config, f)


def wait_for_model_request(before, give_up=60):
    end = time.monotonic() + give_up
    while time.monotonic() < end:
        with SlowModel.lock:
            if SlowModel.requests > before:
                return True
        time.sleep(0.005)
    return False


def stored_answers(appdata):
    db = database(appdata)
    rows = db.execute("SELECT json_extract(metadata, '$.status') FROM chat_messages WHERE role = 'assistant'").fetchall()
    task = db.execute("SELECT next_run, last_status FROM scheduled_tasks").fetchone()
    db.close()
    return [r[0] for r in rows], task


def run_round(exe, template, files_dir, work, way, delay):
    appdata = tempfile.mkdtemp(prefix="lumora-quit-soak-")
    try:
        shutil.copytree(template, appdata, dirs_exist_ok=True)
        set_task(appdata, work == "scheduled")
        if work == "indexing":
            configure_folder(appdata, files_dir)
        before = SlowModel.requests
        host = Host(exe, appdata)
        side = None
        if work == "chat":
            thread = host.invoke("create_chat_thread", {"title": "Saludo"})

            def send():
                try:
                    host.invoke("send_chat", {"threadId": thread, "message": "¿qué tengo hoy?"}, timeout=30)
                except Exception:
                    pass  # the answer of a cut turn, or the connection cut with the host
            side = threading.Thread(target=send)
            side.start()
        elif work == "sync":
            config = host.invoke("get_config")
            config["folders"] = [{"path": files_dir, "name": os.path.basename(files_dir), "is_onedrive": False,
                                  "index_status": "Pending"}]
            host.invoke("update_config", {"config": config})

            def start():
                try:
                    host.invoke("pipeline_start", {"integration": "files"}, timeout=30)
                except Exception:
                    pass
            side = threading.Thread(target=start)
            side.start()
        if work in ("scheduled", "chat") and not wait_for_model_request(before):
            raise RuntimeError("the run never asked the model")
        time.sleep(delay)
        code, took = host.quit(way)
        if side:
            side.join()
        result = {"code": code, "took": took}
        log = ""
        logs = os.path.join(appdata, "lumora", "logs")
        for name in os.listdir(logs) if os.path.isdir(logs) else []:
            with open(os.path.join(logs, name), errors="replace") as f:
                log += f.read()
        # The quit found the files pipeline running (it cancelled it) rather than before or after it.
        result["hit_run"] = "pipeline run (closing)" in log
        if work in ("scheduled", "chat"):
            statuses, task = stored_answers(appdata)
            result["complete_rows"] = sum(1 for s in statuses if s != "cancelled")
            result["cut_rows"] = sum(1 for s in statuses if s == "cancelled")
            if work == "scheduled":
                result["left_due"] = task is not None and task[0] == DUE and task[1] is None
        return result
    finally:
        shutil.rmtree(appdata, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=100, help="rounds per work")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    options = parser.parse_args()
    exe = os.path.join(options.build, "bin", "lumora-test-host")
    rng = random.Random(options.seed)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowModel)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    model_url = f"http://127.0.0.1:{server.server_address[1]}/v1"
    scratch = tempfile.mkdtemp(prefix="lumora-quit-soak-template-")
    template = os.path.join(scratch, "appdata")
    files_dir = os.path.join(scratch, "Documentos")
    prepare(exe, options.build, template, model_url, files_dir)
    print(f"seed {options.seed}; {options.rounds} rounds per work; load {os.getloadavg()[0]:.1f}", flush=True)
    ways = ["stdin", signal.SIGTERM, signal.SIGINT]
    works = ["scheduled", "chat", "sync", "indexing"]
    results = {w: [] for w in works}
    failed = False
    for r in range(options.rounds):
        for work in works:
            way = rng.choice(ways)
            delay = rng.uniform(0.0, 3.0)
            try:
                res = run_round(exe, template, files_dir, work, way, delay)
            except Exception as error:  # a round that could not be set up is reported, not counted
                print(f"round {r} {work}: not run: {error}", flush=True)
                continue
            results[work].append(res)
            print(f"round {r} {work}: {res}", flush=True)
            bad = res["code"] != 0 or res.get("complete_rows", 0) > 0
            if bad:
                failed = True
                name = way if way == "stdin" else signal.Signals(way).name
                print(f"round {r} {work} {name} after {delay:.2f} s: {res}", flush=True)
    print(f"{'work':10} {'rounds':>6} {'crashes':>7} {'hangs':>5} {'quit p50':>9} {'quit max':>9} "
          f"{'cut kept':>8} {'as done':>7} {'left due':>8} {'run hit':>7}")
    for work in works:
        rs = results[work]
        if not rs:
            continue
        crashes = sum(1 for x in rs if x["code"] not in (0, None))
        hangs = sum(1 for x in rs if x["code"] is None)
        took = [x["took"] for x in rs]
        cut = sum(1 for x in rs if x.get("cut_rows", 0) > 0)
        done = sum(1 for x in rs if x.get("complete_rows", 0) > 0)
        due = sum(1 for x in rs if x.get("left_due"))
        streaming = work in ("scheduled", "chat")
        print(f"{work:10} {len(rs):6} {crashes:7} {hangs:5} {statistics.median(took):8.2f}s {max(took):8.2f}s "
              f"{cut if streaming else '-':>8} {done if streaming else '-':>7} "
              f"{due if work == 'scheduled' else '-':>8} "
              f"{sum(1 for x in rs if x['hit_run']) if not streaming else '-':>7}")
    server.shutdown()
    shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
