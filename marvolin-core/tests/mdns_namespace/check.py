#!/usr/bin/python3
"""The advertisement as an independent mDNS client sees it.

Two private network namespaces joined by a veth pair: the probe advertises in the first, and
python3-zeroconf browses and resolves from the second. Nothing reaches the PC's own interfaces;
the namespaces are always deleted again. Exits 77 (skipped) where namespaces cannot be made.
"""

import ctypes
import os
import queue
import signal
import subprocess
import sys
import threading
import time

SKIP = 77
CLONE_NEWNET = 0x40000000
SERVICE_TYPE = "_kolvanta._tcp.local."
SERVER_NAME = "Wohnzimmer PC"
FULL_NAME = "Wohnzimmer PC._kolvanta._tcp.local."
HOST_NAME = "kolvanta-wohnzimmer-pc.local."
FINGERPRINT = "q0Vh3bW8cE2nXgq6tYQJ1r9s7kLmPz4aBcDeFgHiJkL"  # 43 characters
PORT = 48737
ADDRESS = "10.213.0.1"
PEER_ADDRESS = "10.213.0.2"
SECOND_ADDRESS = "192.168.213.1"
LINK_LOCAL = "169.254.213.1"
PEER_LINK_LOCAL = "169.254.213.2"


class Failure(Exception):
    pass


def ip(*args):
    done = subprocess.run(["ip", *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise subprocess.CalledProcessError(done.returncode, ["ip", *args], done.stdout, done.stderr)


def enter_namespace(path):
    libc = ctypes.CDLL(None, use_errno=True)
    with open(path) as ns:
        if libc.setns(ns.fileno(), CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + path)


class Probe:
    """The advertising program, driven line by line."""

    def __init__(self, namespace, program):
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace, program, SERVER_NAME, FINGERPRINT, str(PORT)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.log = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def answer(self, timeout=10):
        """The next line that is not a log line; log lines are kept."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure("the probe did not answer")
            if line is None:
                raise Failure("the probe ended early")
            if line.startswith("log "):
                print(line, flush=True)
                self.log.append(line)
                continue
            return line

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.answer()

    def logged(self, message):
        return [line for line in self.log if (" marvolin_core::mdns: " + message) in line]

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def txt_entries(raw):
    entries = []
    i = 0
    while i < len(raw):
        length = raw[i]
        entries.append(raw[i + 1:i + 1 + length])
        i += 1 + length
    return entries


def expect(condition, what):
    if not condition:
        raise Failure(what)


def resolve_until(zc, wanted, what, timeout=15):
    from zeroconf import IPVersion, ServiceInfo

    deadline = time.monotonic() + timeout
    info = None
    while time.monotonic() < deadline:
        info = ServiceInfo(SERVICE_TYPE, FULL_NAME)
        if info.request(zc, 2000) and wanted(info):
            return info
        time.sleep(0.3)
    seen = info and (info.port, info.server, info.parsed_addresses(IPVersion.V4Only), info.text)
    raise Failure(f"{what}; last seen: {seen}")


def wait_for_event(events, kind, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            event = events.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            break
        print("referee:", event, flush=True)
        if event == (kind, FULL_NAME):
            return True
    return False


def drain(events):
    while not events.empty():
        print("referee:", events.get(), flush=True)


def make_referee():
    from zeroconf import IPVersion, ServiceBrowser, ServiceListener, Zeroconf

    events = queue.Queue()

    class Listener(ServiceListener):
        def add_service(self, zc, type_, name):
            events.put(("add", name))

        def remove_service(self, zc, type_, name):
            events.put(("remove", name))

        def update_service(self, zc, type_, name):
            events.put(("update", name))

    zc = Zeroconf(interfaces=[PEER_ADDRESS], ip_version=IPVersion.V4Only)
    browser = ServiceBrowser(zc, SERVICE_TYPE, Listener())
    return zc, browser, events


def check_explicit_addresses(probe_program, ns_advertiser):
    """Announce, re-announce unchanged and changed, stop."""
    from zeroconf import IPVersion

    zc, browser, events = make_referee()
    probe = None
    try:
        probe = Probe(ns_advertiser, probe_program)

        # Announce: the instance with its port, host, address and exactly two TXT entries.
        expect(probe.answer() == "announced " + FULL_NAME, "announce failed")
        started = probe.logged("mDNS announce started")
        expect(len(started) == 1 and f'fullname="{FULL_NAME}"' in started[0]
               and f"port={PORT}" in started[0] and f"addrs=[{ADDRESS}]" in started[0],
               f"announce log event: {started}")
        expect(wait_for_event(events, "add", 15), "the instance was not found")
        info = resolve_until(zc, lambda i: i.parsed_addresses(IPVersion.V4Only) == [ADDRESS],
                             "the instance did not resolve to its address")
        expect(info.port == PORT, f"port {info.port}")
        expect(info.server == HOST_NAME, f"host {info.server}")
        entries = sorted(txt_entries(info.text))
        expect(entries == sorted([b"v=1", b"fp=" + FINGERPRINT.encode()]), f"TXT {entries}")

        # Same addresses: nothing to do, nothing logged.
        expect(probe.send("reannounce") == "reannounce no", "unchanged re-announce")
        expect(not probe.logged("mDNS re-announced with new addresses"), "unchanged logged")

        # A second address: renewed, both addresses resolve, old and new logged.
        ip("-n", ns_advertiser, "addr", "add", SECOND_ADDRESS + "/24", "dev", "va")
        expect(probe.send("reannounce") == "reannounce yes", "changed re-announce")
        renewed = probe.logged("mDNS re-announced with new addresses")
        expect(len(renewed) == 1 and f"old=[{ADDRESS}]" in renewed[0]
               and f"new=[{ADDRESS}, {SECOND_ADDRESS}]" in renewed[0],
               f"re-announce log event: {renewed}")
        resolve_until(zc, lambda i: sorted(i.parsed_addresses(IPVersion.V4Only))
                      == sorted([ADDRESS, SECOND_ADDRESS]),
                      "the new addresses did not resolve")
        time.sleep(1.5)  # let the renewed record settle before its goodbye
        drain(events)

        # Stop: the goodbye removes the instance long before its records would expire.
        expect(probe.send("stop") == "stopped", "stop")
        expect(wait_for_event(events, "remove", 8), "no goodbye after stop")
        expect(probe.close() == 0, "the probe failed")
        browser.cancel()
    finally:
        if probe is not None:
            probe.close()
        zc.close()


def check_automatic_addresses(probe_program, ns_advertiser, ns_referee):
    """Only a link-local address: the responder picks the addresses; a real one replaces them."""
    from zeroconf import IPVersion

    ip("-n", ns_advertiser, "addr", "flush", "dev", "va")
    ip("-n", ns_advertiser, "addr", "add", LINK_LOCAL + "/16", "dev", "va")
    ip("-n", ns_referee, "addr", "add", PEER_LINK_LOCAL + "/16", "dev", "vb")
    zc, browser, events = make_referee()
    probe = None
    try:
        probe = Probe(ns_advertiser, probe_program)
        expect(probe.answer() == "announced " + FULL_NAME, "announce failed")
        started = probe.logged("mDNS announce started")
        expect(len(started) == 1 and "addrs=[]" in started[0], f"announce log event: {started}")
        info = resolve_until(zc, lambda i: i.parsed_addresses(IPVersion.V4Only) != [],
                             "the instance did not resolve with automatic addresses")
        expect(info.server == HOST_NAME and info.port == PORT, f"{info.server} {info.port}")

        ip("-n", ns_advertiser, "addr", "add", ADDRESS + "/24", "dev", "va")
        expect(probe.send("reannounce") == "reannounce yes", "re-announce from automatic")
        resolve_until(zc, lambda i: i.parsed_addresses(IPVersion.V4Only) == [ADDRESS],
                      "the explicit address did not replace the automatic ones")
        expect(probe.send("stop") == "stopped", "stop")
        expect(probe.close() == 0, "the probe failed")
        browser.cancel()
    finally:
        if probe is not None:
            probe.close()
        zc.close()


def main():
    if len(sys.argv) != 2:
        print("usage: check.py PROBE_PROGRAM", file=sys.stderr)
        return 2
    probe_program = sys.argv[1]
    if os.geteuid() != 0:
        print("SKIP: network namespaces need root")
        return SKIP
    try:
        import zeroconf  # noqa: F401
    except ImportError:
        print("FAIL: python3-zeroconf is missing (scripts/setup.sh installs it)")
        return 1

    tag = f"mvlmdns{os.getpid()}"
    ns_advertiser, ns_referee = tag + "a", tag + "b"
    made = []
    # A signal still runs the clean-up below.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))
    home = open("/proc/self/ns/net")
    try:
        try:
            for ns in (ns_advertiser, ns_referee):
                ip("netns", "add", ns)
                made.append(ns)
        except (subprocess.CalledProcessError, FileNotFoundError) as e:
            print("SKIP: cannot create a network namespace:", getattr(e, "stderr", e))
            return SKIP
        # The pair is made inside the namespaces, never in the host's own.
        ip("-n", ns_advertiser, "link", "add", "va", "type", "veth", "peer", "name", "vb",
           "netns", ns_referee)
        for ns, dev, address in ((ns_advertiser, "va", ADDRESS), (ns_referee, "vb", PEER_ADDRESS)):
            ip("-n", ns, "link", "set", "lo", "up")
            ip("-n", ns, "addr", "add", address + "/24", "dev", dev)
            ip("-n", ns, "link", "set", dev, "multicast", "on", "up")

        enter_namespace("/run/netns/" + ns_referee)
        try:
            check_explicit_addresses(probe_program, ns_advertiser)
            check_automatic_addresses(probe_program, ns_advertiser, ns_referee)
        finally:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.setns(home.fileno(), CLONE_NEWNET)
        print("PASS")
        return 0
    except Failure as e:
        print("FAIL:", e)
        return 1
    finally:
        for ns in made:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        home.close()


if __name__ == "__main__":
    sys.exit(main())
