#!/usr/bin/env python3
"""Clients that send request bodies slowly, against a web server that runs
the Brenvo programs of a Debian root, and what the server does meanwhile.

    slow_bodies.py --root ROOT --port PORT --path /cgi-bin/brenvo/X.cgi
                   [--connections 160] [--rate 600] [--seconds 12]

Opens CONNECTIONS connections to 127.0.0.1:PORT, each a POST to PATH that
announces a 64 KiB form body and sends RATE bytes a second of it, for
SECONDS (never the whole body). One second after they are open, a status
read (GET /cgi-bin/brenvo/getstatus.cgi?channel=1) is timed. Every CGI
program of the root (a process whose executable is in ROOT's
/usr/lib/cgi-bin/brenvo/) is watched from its start to its end, also after
the clients stop, until none is left. With --headers, each connection sends a request's headers instead, one
header line every 5 s, never the blank line that ends them; with
--attack-source, from that address (the status read from 127.0.0.1).
Prints one JSON object:
  opened          connections that the server accepted
  status          the status read's HTTP status (0: no answer in 20 s)
  status_seconds  how long the status read took
  status_success  the answer holds a GetStatusSuccess document
  programs        how many programs ran
  longest         the longest life of one, in seconds
  held_at_status  programs alive when the status read started
  cut             connections that the server closed before the clients
                  stopped, and cut_after_median the median time until then
"""
import argparse
import json
import os
import socket
import statistics
import threading
import time


def program_processes(prefix):
    """(pid, start ticks) of every process whose executable is under prefix."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if not os.readlink(f"/proc/{name}/exe").startswith(prefix):
                continue
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            found.append((int(name), int(fields[19])))
        except OSError:
            continue
    return found


class Watch(threading.Thread):
    """Records the first and last time each program was seen alive."""

    def __init__(self, prefix):
        super().__init__(daemon=True)
        self.prefix = prefix
        self.seen = {}
        self.stop = threading.Event()
        self.ticks = os.sysconf("SC_CLK_TCK")

    @staticmethod
    def uptime():
        with open("/proc/uptime") as f:
            return float(f.read().split()[0])

    def run(self):
        while not self.stop.is_set():
            now = self.uptime()
            for key in program_processes(self.prefix):
                started = key[1] / self.ticks
                self.seen.setdefault(key, [started, now])[1] = now
            time.sleep(0.05)

    def alive(self):
        return len(program_processes(self.prefix))

    def longest(self):
        return max((last - first for first, last in self.seen.values()), default=0.0)


def status_read(port, result):
    start = time.monotonic()
    data = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
            s.sendall(b"GET /cgi-bin/brenvo/getstatus.cgi?channel=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            while chunk := s.recv(65536):
                data += chunk
    except OSError:
        pass
    result["seconds"] = round(time.monotonic() - start, 2)
    line = data.split(b"\r\n", 1)[0].split()
    result["status"] = int(line[1]) if len(line) > 1 and line[1].isdigit() else 0
    result["success"] = b"<GetStatusSuccess>" in data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--path", required=True)
    parser.add_argument("--connections", type=int, default=160)
    parser.add_argument("--rate", type=int, default=600)
    parser.add_argument("--seconds", type=float, default=12)
    parser.add_argument("--headers", action="store_true")
    parser.add_argument("--attack-source", default="127.0.0.1")
    args = parser.parse_args()

    watch = Watch(os.path.realpath(args.root) + "/usr/lib/cgi-bin/brenvo/")
    watch.start()
    head = (f"POST {args.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 65536\r\n\r\n").encode()
    step = 0.1
    piece = b"a" * max(1, int(args.rate * step))
    if args.headers:
        head = f"GET {args.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n".encode()
        piece = b"X-Slow: 1\r\n"
    # How often each client sends its next piece.
    every = 5 if args.headers else step
    start = time.monotonic()
    clients = {}
    for _ in range(args.connections):
        try:
            s = socket.create_connection(("127.0.0.1", args.port), timeout=5,
                                         source_address=(args.attack_source, 0))
            s.sendall(head + piece)
            s.setblocking(False)
            clients[s] = None
        except OSError:
            pass
    opened = len(clients)
    status = {}
    reader = None
    cut = []
    next_piece = start + every
    while time.monotonic() - start < args.seconds:
        send_now = time.monotonic() >= next_piece
        if send_now:
            next_piece += every
        if reader is None and time.monotonic() - start >= 1:
            status["held"] = watch.alive()
            reader = threading.Thread(target=status_read, args=(args.port, status))
            reader.start()
        for s, closed in clients.items():
            if closed is not None:
                continue
            try:
                # Anything to read is the server's answer (408, 413) or the
                # end of the connection: cut.
                s.recv(4096, socket.MSG_PEEK)
            except BlockingIOError:
                if not send_now:
                    continue
                try:
                    s.send(piece)
                    continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
            except OSError:
                pass
            clients[s] = time.monotonic() - start
            cut.append(clients[s])
        time.sleep(step)
    for s in clients:
        s.close()
    if reader is not None:
        reader.join()
    # The programs still running end after their clients went.
    for _ in range(300):
        if watch.alive() == 0:
            break
        time.sleep(0.05)
    time.sleep(0.2)
    watch.stop.set()
    watch.join()
    print(json.dumps({
        "opened": opened,
        "status": status.get("status", 0),
        "status_seconds": status.get("seconds"),
        "status_success": status.get("success", False),
        "programs": len(watch.seen),
        "longest": round(watch.longest(), 2),
        "held_at_status": status.get("held"),
        "cut": len(cut),
        "cut_after_median": round(statistics.median(cut), 2) if cut else None,
    }))


if __name__ == "__main__":
    main()
