#!/usr/bin/python3
"""Hostile requests against the web console, for as long as asked (by hand, not in ctest):
portdesk-host --web --sandbox (best the ASan build) is sent valid and mutated actions,
state polls, pictures and broken requests (no token, fields twice, a NUL, headers past
their bound, slow headers, chunked and oversized bodies, deep JSON, connections cut off)
from several threads. Dialogs that the actions open are answered as they come. At the
end the host must still serve, its memory (RSS) and descriptors must be back near where
they stood after the warm-up, it must end cleanly on SIGTERM ("leaks: none"), and there
must be no sanitizer report.

    hostile_requests.py [--minutes 10] [--threads 8] [--warmup 60] BUILD_DIR

BUILD_DIR holds platform/console/host/portdesk-host and snapin/libportdesk.so.
"""
import argparse
import glob
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("--minutes", type=float, default=10)
parser.add_argument("--threads", type=int, default=8)
parser.add_argument("--warmup", type=float, default=60, help="seconds before the baseline")
args = parser.parse_args()

host_program = os.path.join(args.build, "platform/console/host/portdesk-host")
snapin = os.path.join(args.build, "snapin/libportdesk.so")
reports = tempfile.mkdtemp(prefix="hostile-asan-")
env = dict(os.environ)
# A small quarantine, so that the RSS of the run reaches its plateau within the warm-up.
env["ASAN_OPTIONS"] = "log_path=%s/asan:quarantine_size_mb=32:detect_leaks=1" % reports
env["UBSAN_OPTIONS"] = "log_path=%s/ubsan:print_stacktrace=1" % reports
process = subprocess.Popen([host_program, "--web", "--sandbox", "--snapin", snapin],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
line = process.stdout.readline()
match = re.search(r"console at http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})", line)
if not match:
    process.kill()
    sys.exit("the host printed %r" % line)
port, token = int(match.group(1)), match.group(2)
host = "127.0.0.1:%d" % port


def rss_kb():
    with open("/proc/%d/status" % process.pid) as status:
        for entry in status:
            if entry.startswith("VmRSS:"):
                return int(entry.split()[1])
    return 0


def descriptors():
    return len(os.listdir("/proc/%d/fd" % process.pid))


def exchange(data, read=True, timeout=30):
    """Sends data on a new connection and reads the answer to its end; the answer's text."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        try:
            connection.sendall(data)
        except OSError:
            pass
        if not read:
            return b""
        answer = b""
        try:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except OSError:
            pass
        return answer


def request(method, path, body=b"", headers=None, with_token=True):
    head = "%s %s HTTP/1.1\r\nHost: %s\r\n" % (method, path, host)
    if with_token:
        head += "X-Console-Token: %s\r\n" % token
    for name, value in (headers or {}).items():
        head += "%s: %s\r\n" % (name, value)
    if method == "POST":
        head += "Content-Length: %d\r\nContent-Type: application/json\r\n" % len(body)
    return head.encode("latin-1") + b"\r\n" + body


def answer_of(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    status = int(head[9:12]) if head[:5] == b"HTTP/" and len(head) >= 12 else 0
    try:
        return status, json.loads(body) if body else None
    except ValueError:
        return status, None


def state():
    status, reply = answer_of(exchange(request("GET", "/api/state?since=0")))
    return reply if status == 200 else None


def act(action):
    body = json.dumps(action).encode()
    return answer_of(exchange(request("POST", "/api/action", body)))


VALID = [
    {"do": "select", "item": 1}, {"do": "select", "item": 2}, {"do": "select", "item": 3},
    {"do": "expand", "item": 1, "open": True}, {"do": "expand", "item": 2, "open": False},
    {"do": "rows", "indexes": [0]}, {"do": "rows", "indexes": [0, 1]}, {"do": "rows", "indexes": []},
    {"do": "sort", "column": 0, "descending": True}, {"do": "verb", "verb": "refresh"},
    {"do": "menu"}, {"do": "open", "row": 0}, {"do": "verb", "verb": "properties"},
]


def mutate_value(value, rng):
    choice = rng.randrange(9)
    if choice == 0:
        return None
    if choice == 1:
        return rng.choice([-1, 0, 2 ** 63, -(2 ** 63), 1e308, 999999])
    if choice == 2:
        return "x" * rng.choice([0, 1, 300, 5000])
    if choice == 3:
        return [value] * rng.randrange(4)
    if choice == 4:
        return {"v": value}
    if choice == 5:
        return "\u20ac\u0000\ud7ff"
    if choice == 6:
        return True
    if choice == 7:
        return rng.randrange(-5, 40)
    return value


def mutated_action(rng):
    action = dict(rng.choice(VALID))
    for key in list(action):
        if rng.random() < 0.4:
            action[key] = mutate_value(action[key], rng)
    if rng.random() < 0.2:
        action[rng.choice(["do", "item", "dialog", "op", "result", "command", "text"])] = \
            mutate_value("form", rng)
    if rng.random() < 0.1:
        action["do"] = rng.choice(["form", "answer", "choose", "command", "button", "verb"])
        action["dialog"] = rng.randrange(0, 50)
        action["op"] = rng.choice(["set", "check", "select", "click", "tab", "key", "close", "x"])
    return action


def bytes_mutated(data, rng):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 6)):
        if not data:
            break
        at = rng.randrange(len(data))
        kind = rng.randrange(3)
        if kind == 0:
            data[at] = rng.randrange(256)
        elif kind == 1:
            del data[at:at + rng.randrange(1, 8)]
        else:
            data[at:at] = bytes([rng.randrange(256)]) * rng.randrange(1, 4)
    return bytes(data)


def broken_request(rng):
    kind = rng.randrange(16)
    action = json.dumps(rng.choice(VALID)).encode()
    if kind == 0:
        return request("POST", "/api/action", action, with_token=False)
    if kind == 1:
        return request("GET", "/api/state", headers={"Host": host})
    if kind == 2:
        return b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\x00.evil.test\r\n\r\n"
    if kind == 3:
        return request("GET", "/", headers={"X-Filler-%d" % i: "x" * 8 for i in range(120)})
    if kind == 4:
        return b"GET / HTTP/1.1\r\n" + b"X-Long: " + b"y" * 40000 + b"\r\n\r\n"
    if kind == 5:
        return ("POST /api/action HTTP/1.1\r\nHost: %s\r\nX-Console-Token: %s\r\n"
                "Transfer-Encoding: chunked\r\n\r\n6400000\r\n" % (host, token)).encode()
    if kind == 6:
        head = ("POST /api/action HTTP/1.1\r\nHost: %s\r\nX-Console-Token: %s\r\n"
                "Content-Length: 104857600\r\nExpect: 100-continue\r\n\r\n" % (host, token))
        return head.encode()
    if kind == 7:
        deep = b'{"do":"menu","x":' + b"[" * rng.choice([9, 5000, 40000]) + b"]" * 10 + b"}"
        return request("POST", "/api/action", deep)
    if kind == 8:
        return request("POST", "/api/action", b"{" * 70000)
    if kind == 9:
        return bytes_mutated(request("POST", "/api/action", action), rng)
    if kind == 10:
        return request("POST", "/api/action", action) + request("POST", "/api/action", action)
    if kind == 11:
        return request("POST", "/api/action", json.dumps(mutated_action(rng)).encode())
    if kind == 12:
        return request("GET", "/api/picture/%s.png" % rng.choice(
            ["scope/16/0", "scope/16/99", "result/16/5", "form/1/1", "../x", "a" * 70]))
    if kind == 13:
        return request("POST", "/api/action", action,
                       headers={"Content-Length": "3", "Origin": "http://evil.example"})
    if kind == 14:
        return bytes([rng.randrange(256) for _ in range(rng.randrange(1, 400))])
    return request(rng.choice(["GET", "PUT", "DELETE", "OPTIONS", "HEAD"]),
                   rng.choice(["/", "/main.js", "/api/state?since=x", "/api/action", "*"]))


counts = {}
counts_lock = threading.Lock()
stop_at = [0.0]
failures = []


def count(what):
    with counts_lock:
        counts[what] = counts.get(what, 0) + 1


def answer_dialogs():
    current = state()
    if not current or not current.get("state"):
        return
    for dialog in current["state"].get("dialogs") or []:
        kind = dialog.get("kind")
        if kind == "message":
            act({"do": "answer", "dialog": dialog["id"], "result": dialog.get("escape", 2)})
        elif kind == "popup":
            act({"do": "choose", "dialog": dialog["id"], "command": 0})
        else:
            act({"do": "form", "dialog": dialog["id"], "op": "close"})


def worker(seed):
    rng = random.Random(seed)
    while time.time() < stop_at[0]:
        try:
            kind = rng.randrange(10)
            if kind < 3:
                status, _ = act(rng.choice(VALID))
                count("valid action %d" % status)
            elif kind < 5:
                status, _ = act(mutated_action(rng))
                count("mutated action %d" % status)
            elif kind == 5:
                answer_dialogs()
                count("dialogs answered")
            elif kind == 6:
                raw = exchange(broken_request(rng), timeout=10)
                count("broken request %s" % (raw[9:12].decode("latin-1") or "closed"))
            elif kind == 7:
                # A slow header, or a long poll, cut off before its end.
                with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
                    if rng.random() < 0.5:
                        for byte in b"GET /api/state HTTP/1.1\r\n"[:rng.randrange(1, 20)]:
                            connection.send(bytes([byte]))
                            time.sleep(0.05)
                    else:
                        connection.sendall(request("GET", "/api/state?since=999999"))
                        time.sleep(rng.random())
                count("cut off")
            elif kind == 8:
                status, _ = answer_of(exchange(request("GET", rng.choice(
                    ["/", "/main.js", "/console.css", "/api/picture/scope/16/0.png"]))))
                count("file %d" % status)
            else:
                current = state()
                count("state %s" % ("ok" if current else "failed"))
        except OSError as e:
            count("error " + type(e).__name__)


def run_for(seconds):
    stop_at[0] = time.time() + seconds
    threads = [threading.Thread(target=worker, args=(n + int(time.time()),))
               for n in range(args.threads)]
    for thread in threads:
        thread.start()
    samples = []
    while time.time() < stop_at[0]:
        time.sleep(min(30, max(0.1, stop_at[0] - time.time())))
        samples.append((round(time.time() - began), rss_kb(), descriptors()))
        print("  t=%ds rss=%d kB fds=%d" % samples[-1], flush=True)
    for thread in threads:
        thread.join()
    return samples


def settle():
    """Waits until long polls (20 s) and slow headers (5 s) are over, and dialogs answered."""
    time.sleep(25)
    for _ in range(3):
        answer_dialogs()
    time.sleep(2)


began = time.time()
start_rss, start_fds = rss_kb(), descriptors()
print("started: rss=%d kB fds=%d; warm-up %d s" % (start_rss, start_fds, args.warmup), flush=True)
run_for(args.warmup)
settle()
base_rss, base_fds = rss_kb(), descriptors()
print("baseline after the warm-up: rss=%d kB fds=%d; run %.1f min with %d threads"
      % (base_rss, base_fds, args.minutes, args.threads), flush=True)
samples = run_for(args.minutes * 60)
settle()
end_rss, end_fds = rss_kb(), descriptors()
serving = state() is not None and answer_of(exchange(request("GET", "/", with_token=False)))[0] == 200
print("after the run: rss=%d kB (%+d kB of the baseline) fds=%d (baseline %d); serving: %s"
      % (end_rss, end_rss - base_rss, end_fds, base_fds, serving), flush=True)
with counts_lock:
    for what in sorted(counts):
        print("  %-32s %d" % (what, counts[what]))

process.send_signal(signal.SIGTERM)
try:
    out, err = process.communicate(timeout=60)
except subprocess.TimeoutExpired:
    process.kill()
    out, err = process.communicate()
    failures.append("the host did not end on SIGTERM")
found = glob.glob(os.path.join(reports, "*"))
sanitizer = [open(path).read() for path in found]
if "leaks: none" not in out:
    failures.append("the host's close: %r" % out[-500:])
if process.returncode != 0:
    failures.append("the host ended with %d" % process.returncode)
if sanitizer or "Sanitizer" in err or "runtime error" in err:
    failures.append("sanitizer reports: %s %s" % ("\n".join(sanitizer)[:4000], err[-2000:]))
if not serving:
    failures.append("the host no longer served")
if end_fds > base_fds:
    failures.append("descriptors: %d after the run, %d before" % (end_fds, base_fds))
if end_rss > base_rss * 1.1 + 4096:
    failures.append("memory: %d kB after the run, %d kB before" % (end_rss, base_rss))
print("exit %d; %d sanitizer reports; %s" % (process.returncode, len(found),
                                             "; ".join(failures) or "no failures"))
sys.exit(1 if failures else 0)
