#!/usr/bin/env python3
"""200 phones against a running tovaro-server (and the daemon behind it) for a fixed time.

Each phone keeps one profile of its own and, with a short pause between requests, loads the
studio page, saves its profile, joins the party (claiming its player once it has one), reads
the store or buys a game. One request in ten hangs up: half of those mid-request (half the
request sent, then closed), half mid-reply (the reply's header read, then closed). One in
twenty reads its reply slowly (a 4 KiB receive buffer, 256 bytes every 20 ms).

Reports requests done and errors by kind (the abrupt requests apart), the server's RSS and
open descriptors at the start, at 1, 3 and 5 minutes and after the phones have gone, and
whether every acknowledged save reads back. Usage: soak.py SERVER_PID [PHONES] [SECONDS]
"""
import collections
import http.client
import json
import os
import random
import socket
import sys
import threading
import time

HOST, PORT = "127.0.0.1", 7913
server_pid = int(sys.argv[1])
phones = int(sys.argv[2]) if len(sys.argv) > 2 else 200
seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 300

lock = threading.Lock()
done = collections.Counter()       # (operation, status) of completed requests
errors = collections.Counter()     # what went wrong with an ordinary request
abrupt = collections.Counter()     # hang-ups the phones did on purpose
slow = collections.Counter()       # slow readers, by operation and status
deadline = time.monotonic() + seconds
stop = threading.Event()


def server_figures():
    """RSS in MiB and open descriptors of the server; (-1, -1) once it is gone."""
    try:
        with open(f"/proc/{server_pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return rss // 1024, len(os.listdir(f"/proc/{server_pid}/fd"))
    except (OSError, StopIteration):
        return -1, -1


def request_bytes(method, path, body):
    head = f"{method} {path} HTTP/1.1\r\nHost: {HOST}\r\n"
    if body is not None:
        head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    return (head + "\r\n").encode() + (body or b"")


def connect_small_buffer(address):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(30)
    sock.bind((address, 0))
    sock.connect((HOST, PORT))
    return sock


class Phone:
    def __init__(self, index):
        self.id = f"soak-{index}"
        # Each phone is a device of its own, with its own address (the server caps what one
        # address may hold).
        self.address = f"127.0.{1 + index // 250}.{1 + index % 250}"
        self.rng = random.Random(index)
        self.conn = None
        self.saved = None       # the profile the server acknowledged last
        self.certain = True     # False after a hang-up that may or may not have changed it
        self.player = None
        self.saves = 0

    def profile(self):
        return {"id": self.id, "username": f"Phone {self.id}",
                "color": self.rng.choice(["#ff5555", "#55ff55", "#5555ff"]),
                "avatar": json.dumps({"v": 1, "w": 16, "h": 16, "px": [self.rng.randrange(8)] * 8}),
                "owned_games": list(self.saved["owned_games"]) if self.saved else []}

    def send(self, method, path, body):
        """An ordinary request on the phone's kept-alive connection: (status, body)."""
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(HOST, PORT, timeout=30,
                                                       source_address=(self.address, 0))
            try:
                headers = {"Content-Type": "application/json"} if body is not None else {}
                self.conn.request(method, path, body=body, headers=headers)
                reply = self.conn.getresponse()
                return reply.status, reply.read()
            except (OSError, http.client.HTTPException) as e:
                # The server may close an idle kept-alive connection: then reconnect, once. A
                # connection that failed otherwise is not used again either.
                self.conn.close()
                self.conn = None
                closed_idle = isinstance(e, (http.client.RemoteDisconnected, BrokenPipeError,
                                             ConnectionResetError))
                if attempt == 1 or not closed_idle:
                    raise
        raise AssertionError("unreachable")

    def hang_up(self, op, method, path, body, kind):
        try:
            if kind == "mid-request":
                sock = socket.create_connection((HOST, PORT), timeout=30,
                                                source_address=(self.address, 0))
                data = request_bytes(method, path, body)
                sock.sendall(data[: max(1, len(data) // 2)])
                sock.close()
            else:
                sock = connect_small_buffer(self.address)
                sock.sendall(request_bytes(method, path, body))
                reply = http.client.HTTPResponse(sock, method=method)
                reply.begin()
                reply.read(100)
                sock.close()
            with lock:
                abrupt[(kind, op)] += 1
        except OSError as e:
            with lock:
                errors[f"{kind} hang-up: {type(e).__name__}"] += 1

    def read_slowly(self, method, path, body):
        sock = connect_small_buffer(self.address)
        sock.sendall(request_bytes(method, path, body))
        reply = http.client.HTTPResponse(sock, method=method)
        reply.begin()
        data = b""
        while True:
            piece = reply.read(256)
            if not piece:
                break
            data += piece
            time.sleep(0.02)
        sock.close()
        return reply.status, data

    def step(self):
        op = self.rng.choices(["page", "save", "join", "store", "buy"], [20, 25, 15, 25, 15])[0]
        if op == "page":
            method, path, body = "GET", "/mobile", None
        elif op == "store":
            method, path, body = "GET", "/api/store", None
        elif op == "save":
            profile = self.profile()
            method, path, body = "POST", "/api/profiles", json.dumps(profile).encode()
        elif op == "buy":
            method, path = "POST", f"/api/profiles/{self.id}/buy"
            body = json.dumps({"game_id": self.rng.choice(["jumpy", "moss-golf", "crumb-kart"])}).encode()
        else:
            method, path = "POST", f"/api/profiles/{self.id}/join"
            body = json.dumps({"claim": self.player} if self.player else {}).encode()

        dice = self.rng.random()
        if dice < 0.10:
            kind = "mid-request" if dice < 0.05 else "mid-reply"
            self.hang_up(op, method, path, body, kind)
            if op in ("save", "buy"):
                self.certain = False
            return
        try:
            if dice < 0.15:
                status, reply = self.read_slowly(method, path, body)
                with lock:
                    slow[(op, status)] += 1
            else:
                status, reply = self.send(method, path, body)
        except (OSError, http.client.HTTPException) as e:
            with lock:
                errors[f"{op}: {type(e).__name__}"] += 1
            if op in ("save", "buy"):
                self.certain = False
            return
        with lock:
            done[(op, status)] += 1
        if status == 404 and op in ("buy", "join") and self.saved is None:
            return  # no profile saved yet: the server rightly knows none
        if status != 200:
            with lock:
                errors[f"{op}: HTTP {status}"] += 1
            return
        if op == "save":
            self.saved, self.certain = json.loads(reply), True
            self.saves += 1
        elif op == "buy" and self.saved is not None:
            self.saved = json.loads(reply)
        elif op == "join":
            answer = json.loads(reply)
            self.player = answer.get("player_id") or self.player

    def run(self):
        while time.monotonic() < deadline:
            self.step()
            time.sleep(self.rng.uniform(0.1, 0.5))
        if self.conn:
            self.conn.close()


def main():
    figures = [("start", *server_figures())]
    crew = [Phone(i) for i in range(phones)]
    threads = [threading.Thread(target=p.run, daemon=True) for p in crew]
    started = time.monotonic()
    for t in threads:
        t.start()
    for minute in (1, 3, 5):
        if minute * 60 > seconds:
            break
        time.sleep(max(0, started + minute * 60 - time.monotonic()))
        figures.append((f"{minute} min", *server_figures()))
    for t in threads:
        t.join()
    time.sleep(12)  # longer than the server's 10 s header limit: every connection is over
    figures.append(("after", *server_figures()))

    lost, checked = [], 0
    for p in crew:
        if p.saved is None or not p.certain:
            continue
        try:
            status, body = p.send("GET", f"/api/profiles/{p.id}", None)
            p.conn.close()
        except (OSError, http.client.HTTPException):
            status, body = 0, b""
        checked += 1
        if status != 200 or json.loads(body) != p.saved:
            lost.append(p.id)

    total = sum(done.values()) + sum(slow.values())
    print(f"{phones} phones, {seconds} s: {total} requests answered "
          f"({total / seconds:.0f}/s), {sum(abrupt.values())} hung up on purpose")
    print("answered, by operation and status:")
    for (op, status), n in sorted((done + slow).items()):
        print(f"  {op:6} {status}  {n}")
    print(f"read slowly: {sum(slow.values())}")
    print("hung up on purpose, by kind and operation:")
    for (kind, op), n in sorted(abrupt.items()):
        print(f"  {kind:11} {op:6} {n}")
    print("errors:" + ("" if errors else " none"))
    for kind, n in sorted(errors.items()):
        print(f"  {kind}  {n}")
    print("server          RSS MiB   open fds")
    for when, rss, fds in figures:
        print(f"  {when:12} {rss:8}   {fds:8}")
    saves = sum(p.saves for p in crew)
    print(f"saves acknowledged: {saves}; profiles checked: {checked}; lost: {len(lost)} {lost[:5]}")
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
