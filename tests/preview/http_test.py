#!/usr/bin/env python3
"""`vantorelle preview` over real sockets, no browser needed.

It listens on the loopback addresses only, answers the page and its API
there, refuses a foreign Host header (DNS rebinding) with 403 and unknown
paths with 404, refuses a port already in use, and stops on SIGTERM.
"""
import argparse
import http.client
import json
import re
import socket
import subprocess
import sys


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
