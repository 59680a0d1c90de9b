#!/usr/bin/env python3
"""`vantorelle preview` over real sockets, no browser needed.

It listens on the loopback addresses only, answers the page and its API
there, refuses a foreign Host header (DNS rebinding) with 403 and unknown
paths with 404, refuses a port already in use, and stops on SIGTERM. Slow
clients (headers or a body trickled in, or nothing sent) neither stall the
page for others nor hold their connections past the arrival bound.
"""
import argparse
import http.client
import json
import re
import socket
import subprocess
import sys
import threading
import time

ARRIVAL_BOUND = 5.0  # seconds a request has to arrive in full (README.md, Preview)
PER_CLIENT = 16      # connections one client address may hold at once
SLOW_CLIENTS = 40    # more than the server has threads on any machine
TRICKLE_EVERY = 0.5  # far below any per-read timeout, so only a bound on the whole request ends them


def request(host, port, method, path, headers=None):
    connection = http.client.HTTPConnection(host, port, timeout=30)
    connection.request(method, path, headers=headers or {})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, response.getheader("Content-Type", ""), body


def outward_address():
    """An address of this machine that is not loopback, if it has one."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.connect(("192.0.2.1", 9))  # no packet is sent for a UDP connect
        address = probe.getsockname()[0]
    except OSError:
        return None
    finally:
        probe.close()
    return None if address.startswith("127.") else address


def slow_openings(port):
    """(first bytes, what follows every TRICKLE_EVERY) for each kind of slow client."""
    host = b"Host: 127.0.0.1:%d\r\n" % port
    return [
        (b"GET /api/controls HTTP/1.1\r\n" + host, b"X-Trickle: 1\r\n"),       # headers never end
        (b"POST /api/save HTTP/1.1\r\n" + host + b"Content-Length: 1000\r\n\r\n", b"x"),  # a body byte by byte
        (b"", None),                                                           # says nothing at all
    ]


def is_closed(sock):
    """True once the server has closed `sock` (end of stream or reset); reads anything it sent."""
    try:
        while True:
            data = sock.recv(4096, socket.MSG_DONTWAIT)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def check_slow_clients(port):
    openings = slow_openings(port)
    slow = []
    for i in range(SLOW_CLIENTS):
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        first, _ = openings[i % len(openings)]
        if first:
            sock.sendall(first)
        slow.append((sock, openings[i % len(openings)][1]))
    opened = time.monotonic()

    closed_at = {}
    done = threading.Event()

    def trickle():
        while not done.wait(TRICKLE_EVERY):
            for n, (sock, more) in enumerate(slow):
                if n in closed_at:
                    continue
                if is_closed(sock):
                    closed_at[n] = time.monotonic() - opened
                    continue
                if more:
                    try:
                        sock.send(more, socket.MSG_DONTWAIT)
                    except OSError:
                        closed_at[n] = time.monotonic() - opened

    trickler = threading.Thread(target=trickle)
    trickler.start()
    try:
        # While they trickle, the page and its API answer at once.
        for path in ("/", "/api/controls"):
            try:
                started = time.monotonic()
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
                connection.request("GET", path)
                status = connection.getresponse().status
                connection.close()
            except socket.timeout:
                raise AssertionError("%s got no answer within 2 s while %d slow clients were connected"
                                     % (path, SLOW_CLIENTS))
            assert status == 200, (path, status)
            print("%s answered in %.2f s beside %d slow clients" % (path, time.monotonic() - started, SLOW_CLIENTS))

        time.sleep(2 * TRICKLE_EVERY)
        still_open = SLOW_CLIENTS - len(closed_at)
        assert still_open <= PER_CLIENT, "one client holds %d connections" % still_open
        print("%d of %d slow connections left open beside the others" % (still_open, SLOW_CLIENTS))

        # Trickling keeps no request alive past the bound.
        deadline = opened + ARRIVAL_BOUND + 3
        while len(closed_at) < SLOW_CLIENTS and time.monotonic() < deadline:
            time.sleep(0.1)
        assert len(closed_at) == SLOW_CLIENTS, "%d slow connections still open %.1f s after they started" % (
            SLOW_CLIENTS - len(closed_at), time.monotonic() - opened)
        print("slow connections closed after at most %.1f s" % max(closed_at.values()))
    finally:
        done.set()
        trickler.join()
        for sock, _ in slow:
            sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--renderer", required=True)
    args = parser.parse_args()

    server = subprocess.Popen([args.renderer, "preview"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        banner = server.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", banner)
        assert match, "no address printed: %r" % banner
        port = int(match.group(1))

        status, kind, body = request("127.0.0.1", port, "GET", "/")
        assert status == 200 and kind.startswith("text/html"), (status, kind)
        status, kind, body = request("127.0.0.1", port, "GET", "/api/controls")
        assert status == 200 and json.loads(body)["layer"]["width"] == 1920, (status, body[:200])
        status, _, body = request("127.0.0.1", port, "GET", "/api/frame?amount1=1700")
        assert status == 400 and b"outside the valid range" in body, (status, body)
        status, _, _ = request("127.0.0.1", port, "GET", "/api/frame?amount1=20&downsample=4")
        assert status == 200, status
        for path in ("/etc/passwd", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/image/1.PNG"):
            status, _, _ = request("127.0.0.1", port, "GET", path)
            assert status == 404, (path, status)
        for host in ("attacker.example:%d" % port, "attacker.example", "127.0.0.1.attacker.example:%d" % port):
            status, _, _ = request("127.0.0.1", port, "GET", "/api/controls", {"Host": host})
            assert status == 403, (host, status)

        try:
            status, _, _ = request("::1", port, "GET", "/api/controls")
            assert status == 200, status
        except OSError:
            print("no IPv6 loopback here; ::1 not checked")

        outward = outward_address()
        if outward:
            try:
                socket.create_connection((outward, port), timeout=5).close()
                raise AssertionError("the preview answers on %s, not only on the loopback" % outward)
            except (ConnectionRefusedError, socket.timeout):
                pass
        else:
            print("no address besides the loopback; outward listening not checked")

        check_slow_clients(port)

        second = subprocess.run([args.renderer, "preview", "--port", str(port)], capture_output=True, text=True,
                                timeout=60)
        assert second.returncode == 1 and "port %d" % port in second.stderr, (second.returncode, second.stderr)

        server.terminate()
        assert server.wait(timeout=30) == 0, "the preview did not stop cleanly on SIGTERM"
        print("PASSED")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
