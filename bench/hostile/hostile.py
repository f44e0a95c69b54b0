#!/usr/bin/env python3
"""One hostile device (127.0.0.2) against one tovaro-server binary, beside an honest phone
(127.0.0.1). Usage: hostile.py SERVER_BINARY. Prints one table row per attack.
HOSTILE_SAVES sets the number of saves (default 200000)."""
import http.client
import json
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

binary = sys.argv[1]
saves = int(os.environ.get("HOSTILE_SAVES", "200000"))
HOST, PORT, DEVICE = "127.0.0.1", 7913, "127.0.0.2"
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Server:
    def __init__(self, limits=None):
        self.folder = tempfile.mkdtemp()
        def preexec():
            if limits:
                resource.setrlimit(resource.RLIMIT_NOFILE, limits)
        self.proc = subprocess.Popen([binary], cwd=self.folder, preexec_fn=preexec,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env={**os.environ, "TOVARO_LOG": "off"})
        for _ in range(100):
            try:
                socket.create_connection((HOST, PORT), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("the server did not start")

    def rss_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) // 1024

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def honest(count, pause=0.05, results=None):
    """The honest phone asks for the store `count` times, a new connection each: waits in ms
    (3000 for a failure)."""
    waits = results if results is not None else []
    for _ in range(count):
        started = time.monotonic()
        try:
            conn = http.client.HTTPConnection(HOST, PORT, timeout=3)
            conn.request("GET", "/api/store")
            ok = conn.getresponse().status == 200
            conn.close()
        except OSError:
            ok = False
        waits.append((time.monotonic() - started) * 1000 if ok else 3000)
        time.sleep(pause)
    return waits


def p99(waits):
    ordered = sorted(waits)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def device_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((DEVICE, 0))
    return sock


def flood(limits, label):
    server = Server(limits)
    # Each worker thread opens its own descriptors with its first connection: serve a few
    # first (connections go round-robin), so the baseline holds them already.
    honest(8, pause=0)
    time.sleep(0.2)
    baseline = server.descriptors()
    socks = []
    for _ in range(5000):
        sock = device_socket()
        sock.setblocking(False)
        try:
            sock.connect((HOST, PORT))
        except BlockingIOError:
            pass
        socks.append(sock)
    time.sleep(1)
    waits = honest(50)
    for sock in socks:
        sock.close()
    ended = time.monotonic()
    back = None
    while time.monotonic() - ended < 30:
        if server.descriptors() <= baseline:
            back = time.monotonic() - ended
            break
        time.sleep(0.1)
    server.stop()
    failures = sum(1 for w in waits if w >= 3000)
    print(f"| 5,000 idle connections, {label} | honest p99 {p99(waits):.0f} ms, "
          f"{failures}/50 failed | descriptors back in "
          f"{'%.1f s' % back if back is not None else 'over 30 s'} |", flush=True)


def trickle():
    server = Server()
    socks = []
    for _ in range(20):
        sock = device_socket()
        sock.connect((HOST, PORT))
        sock.sendall(b"POST /api/profiles HTTP/1.1\r\nHost: x\r\nContent-Type: application/json"
                     b"\r\nContent-Length: 4000\r\n\r\n{")
        socks.append(sock)
    waits = []
    asker = threading.Thread(target=honest, args=(100, 0.3, waits))
    asker.start()
    started = time.monotonic()
    cut = {}
    while len(cut) < len(socks) and time.monotonic() - started < 60:
        time.sleep(5)
        for i, sock in enumerate(socks):
            if i in cut:
                continue
            try:
                sock.sendall(b" ")
            except OSError:
                cut[i] = time.monotonic() - started
    asker.join()
    server.stop()
    last = max(cut.values()) if len(cut) == len(socks) else None
    print(f"| 20 bodies trickled, a byte every 5 s | honest p99 {p99(waits):.0f} ms | "
          f"all cut within {'%.0f s' % last if last is not None else 'no: some held 60 s'} |",
          flush=True)


def profile(i):
    face = json.dumps({"v": 1, "w": 16, "h": 16, "px": (["#ff5555", None] * 128)[:256]})
    return json.dumps({"id": f"flood-{i:06d}", "username": f"Flood {i}", "color": "#6366f1",
                       "avatar": face + " " * max(0, 2600 - len(face) - 120),
                       "owned_games": []}).encode()


def save_flood(server):
    statuses = {}
    lock = threading.Lock()
    def worker(start, step):
        sock = device_socket()
        # http.client sends the headers and the body in two writes: without this, each save
        # waits for the server's delayed acknowledgement (about 250 saves/s in all).
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.connect((HOST, PORT))
        conn = http.client.HTTPConnection(HOST, PORT)
        conn.sock = sock
        for i in range(start, saves, step):
            conn.request("POST", "/api/profiles", body=profile(i),
                         headers={"Content-Type": "application/json"})
            reply = conn.getresponse()
            reply.read()
            with lock:
                statuses[reply.status] = statuses.get(reply.status, 0) + 1
    threads = [threading.Thread(target=worker, args=(k, 8)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses


def saves_and_listing():
    server = Server()
    before = server.rss_mb()
    started = time.monotonic()
    statuses = save_flood(server)
    took = time.monotonic() - started
    after = server.rss_mb()
    print(f"| {saves:,} profiles of 2.6 KB saved ({took:.0f} s) | RSS {before} -> {after} MB "
          f"| {statuses} |", flush=True)

    waits = []
    asker = threading.Thread(target=honest, args=(40, 0.05, waits))
    asker.start()
    started = time.monotonic()
    conn = http.client.HTTPConnection(HOST, PORT, timeout=60)
    conn.request("GET", "/api/profiles")
    size = len(conn.getresponse().read())
    listing = time.monotonic() - started
    asker.join()
    print(f"| GET /api/profiles ({size / 1e6:.0f} MB) | {listing * 1000:.0f} ms to the last byte "
          f"| honest p99 {p99(waits):.0f} ms meanwhile |", flush=True)

    base = server.rss_mb()
    unread = []
    for _ in range(2):
        sock = device_socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect((HOST, PORT))
        sock.sendall(b"GET /api/profiles HTTP/1.1\r\nHost: x\r\n\r\n")
        unread.append(sock)
    time.sleep(3)
    held = server.rss_mb() - base
    for sock in unread:
        sock.close()
    server.stop()
    print(f"| two listings left unread | RSS +{held} MB | |", flush=True)


print("| what the device did | honest phone | outcome |")
print("|---|---|---|")
flood((256, hard), "soft limit 256")
flood((1024, hard), "soft limit 1,024")
flood((256, 256), "soft and hard limit 256")
flood((1024, 1024), "soft and hard limit 1,024")
trickle()
saves_and_listing()
