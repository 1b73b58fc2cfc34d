#!/usr/bin/env python3
"""Memory of the receiving service around bursts of idle TLS connections.

connections.py PORT PID CERT KEY [COUNT] [BURSTS]
Opens COUNT TLS connections (client certificate CERT/KEY) to 127.0.0.1:PORT and holds them
idle, closes them, and waits past the service's maintenance tick; BURSTS times. Prints the
resident size of process PID at each step and the cost of one idle connection.
"""
import resource
import socket
import ssl
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_connections(port, context, count):
    held = []
    for _ in range(count):
        raw = socket.create_connection(("127.0.0.1", port))
        held.append(context.wrap_socket(raw, server_hostname="bench"))
    return held


def main():
    port, pid, cert, key = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    count = int(sys.argv[5]) if len(sys.argv) > 5 else 3000
    bursts = int(sys.argv[6]) if len(sys.argv) > 6 else 3
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.load_cert_chain(cert, key)

    start = rss_kib(pid)
    print(f"start            rss {start / 1024:8.1f} MiB")
    for burst in range(1, bursts + 1):
        held = open_connections(port, context, count)
        time.sleep(2)  # the service finishes its side of the last handshakes
        open_rss = rss_kib(pid)
        for connection in held:
            connection.close()
        time.sleep(7)  # past the service's 5 s maintenance tick
        after = rss_kib(pid)
        per = (open_rss - start) * 1024 / count
        print(f"burst {burst} open     rss {open_rss / 1024:8.1f} MiB  "
              f"({per / 1024:.1f} KiB per idle connection)")
        print(f"burst {burst} closed   rss {after / 1024:8.1f} MiB")


if __name__ == "__main__":
    main()
