#!/usr/bin/env python3
"""Unpaired clients that trickle their requests, and phones that pair and work meanwhile.

strangers.py attack PORT CERT KEY COUNT PROTOCOL KIND SECONDS [SOURCES [HOLDERS]]
    COUNT connections to 127.0.0.1:PORT with the certificate CERT/KEY, which is not paired,
    each trickling a POST /pair over PROTOCOL (h1 or h2), one byte every 5 s: by KIND its body
    after the whole head ("body"), its head ("head"), or half and half ("mixed"); or, with
    "churn", each closing its connection as soon as the handshake is done. A connection
    the service ends is opened again at once, as a determined attacker would. The connections
    come from SOURCES addresses (1: 127.0.0.2; 50: 127.0.0.2 to 127.0.0.51; 253: 127.0.0.2 to
    127.0.0.254; in turn) and are spread over a few processes, so that the attacker's own CPU
    does not hold them back.
    HOLDERS more connections (HTTP/1.1, from the same addresses, 2 KiB receive buffers)
    pipeline GET /info, 50 a write for 6 s, and never read the answers; they too reconnect once
    ended. After SECONDS it prints what the service did to them.

strangers.py delayed PORT CERT KEY PROTOCOL TRIES DELAYS...
    A new phone (CERT/KEY, not paired) from PHONE_ADDRESS connects over PROTOCOL, waits DELAY
    after its handshake, then sends its POST /pair; one phone at a time, TRIES times per
    DELAY, in turn. Prints per delay how many were answered within ANSWER_LIMIT of sending, and
    the slowest of them.

strangers.py phones PORT PHONE_TOOL PAIRING_LINK PAIRED_CERT PAIRED_KEY WORK_DIR SECONDS
    Every 2 s for SECONDS, one of: a new phone's POST /pair over HTTP/2, the same over
    HTTP/1.1, and a paired phone's GET /info (PAIRED_CERT/KEY), each with PHONE_TOOL and timed
    from its start to its answer. The first new phone pairs with PAIRING_LINK for real (200);
    later ones have no valid code and must get their refusal (403). Runs in a process of its
    own, so that the attacker's load does not delay the timing.
"""
import asyncio
import itertools
import logging
import multiprocessing
import os
import resource
import socket
import ssl
import statistics
import sys
import time

INTERVAL = 5.0  # between two bytes of a stranger
PER_PROCESS = 250  # strangers per attacking process
PROBE_EVERY = 2.0
PROBE_LIMIT = 30.0  # a phone that waits longer is counted as unanswered
ANSWER_LIMIT = 5.0  # a delayed new phone answered later counts as unanswered
HOLDER_PIPELINE = 6.0  # how long a holder keeps writing requests
HOLDER_BUFFER = 2048
PHONE_ADDRESS = "127.0.255.201"  # the delayed new phones'; the phone tool's come from 127.0.0.1

H1_INFO = b"GET /info HTTP/1.1\r\nhost: x\r\n\r\n"
H1_HEAD = (b"POST /pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
           b"content-length: 4096\r\n\r\n")
H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
# HPACK: :method POST, :scheme https, :path "/pair", :authority "x".
H2_BLOCK = b"\x83\x87\x04\x05/pair\x41\x01x"
# A literal field "x-slow" with a value of 255 bytes.
H2_SLOW_FIELD = b"\x40\x06x-slow\x7f\x80\x01" + b"a" * 255


def frame(kind, flags, stream, payload=b""):
    return (len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") +
            payload)


def source_address(number, sources):
    """Addresses 127.0.0.2 to 127.0.0.254 (as many as one home network hands out), then on in
    127.0.1.2 and so on."""
    index = number % sources
    return f"127.0.{index // 253}.{2 + index % 253}"


class Tally:
    FIELDS = ("opened", "failed", "ended", "answered_408", "held", "holders_ended")

    def __init__(self):
        self.opened = 0
        self.failed = 0  # the connection or its handshake failed
        self.ended = 0  # the service ended an established connection
        self.answered_408 = 0
        self.longest = 0.0  # the longest life of a connection the service ended
        self.held = 0  # holders' connections made
        self.holders_ended = 0
        self.held_longest = 0.0  # the longest life of a holder's connection the service ended


async def connect(args, context, source, receive_buffer=None):
    """A TLS connection to the service from SOURCE; None when it fails. With RECEIVE_BUFFER,
    the socket's and the reader's buffers are that small, so that not reading soon shows."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.bind((source, 0))
        sock.setblocking(False)
        await asyncio.wait_for(
            asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", args.port)), PROBE_LIMIT)
        return await asyncio.wait_for(
            asyncio.open_connection(sock=sock, ssl=context, server_hostname="marvolin",
                                    limit=receive_buffer or 2 ** 16),
            PROBE_LIMIT)
    except (OSError, asyncio.TimeoutError, ssl.SSLError):
        sock.close()
        return None


class Stranger:
    """One connection after another, each trickling one request (or, churning, none)."""

    def __init__(self, number, args, context, tally):
        # Else the head trickles.
        self.body = args.kind == "body" or (args.kind == "mixed" and number % 2 == 0)
        self.source = source_address(number, args.sources)
        self.args = args
        self.context = context
        self.tally = tally

    def request(self):
        """What the connection sends: all at once up to its first trickled byte, then one
        byte (or, over HTTP/2, one DATA frame of one byte) every INTERVAL. A trickled head gets
        a long field of its own, so that it never ends while the run lasts."""
        if self.args.protocol == "h1":
            head = H1_HEAD if self.body else H1_HEAD[:-2] + b"x-slow: " + b"a" * 4096
            start = head if self.body else head[:1]
            rest = (bytes([b]) for b in head[len(start):])
            body = (b"{" for _ in iter(int, 1))
        else:
            headers = frame(1, 4, 1, H2_BLOCK + (b"" if self.body else H2_SLOW_FIELD))
            start = H2_PREFACE + frame(4, 0, 0) + (headers if self.body else headers[:1])
            rest = (bytes([b]) for b in headers[len(start) - len(H2_PREFACE) - 9:])
            body = (frame(0, 0, 1, b"{") for _ in iter(int, 1))
        return start, itertools.chain(rest, body)

    async def send(self, writer):
        start, trickle = self.request()
        writer.write(start)
        await writer.drain()
        for piece in trickle:
            await asyncio.sleep(INTERVAL)
            writer.write(piece)
            await writer.drain()

    async def receive(self, reader, writer):
        """Reads until the service ends the connection; answers its SETTINGS and PINGs."""
        pending = b""
        while True:
            data = await reader.read(65536)
            if not data:
                return
            if self.args.protocol == "h1":
                self.tally.answered_408 += data.count(b"HTTP/1.1 408 ")
                continue
            pending += data
            while len(pending) >= 9:
                length = int.from_bytes(pending[:3], "big")
                if len(pending) < 9 + length:
                    break
                kind, flags = pending[3], pending[4]
                payload = pending[9:9 + length]
                pending = pending[9 + length:]
                if kind == 4 and not flags & 1:
                    writer.write(frame(4, 1, 0))
                elif kind == 6 and not flags & 1:
                    writer.write(frame(6, 1, 0, payload))
                elif kind == 1 and b"\x03408" in payload:  # HPACK: :status "408"
                    self.tally.answered_408 += 1

    async def run(self):
        while True:
            connection = await connect(self.args, self.context, self.source)
            if connection is None:
                self.tally.failed += 1
                await asyncio.sleep(0.05)
                continue
            reader, writer = connection
            self.tally.opened += 1
            if self.args.kind == "churn":
                # A full handshake, then gone and back: what buys the most of the service's CPU.
                writer.transport.abort()
                continue
            opened = time.monotonic()
            sending = asyncio.ensure_future(self.send(writer))
            try:
                await self.receive(reader, writer)
            except (OSError, ssl.SSLError):
                pass
            finally:
                sending.cancel()
                writer.transport.abort()
            self.tally.ended += 1
            self.tally.longest = max(self.tally.longest, time.monotonic() - opened)


class Holder:
    """One connection after another, each pipelining GET /info and never reading an answer."""

    def __init__(self, number, args, context, tally):
        self.source = source_address(number, args.sources)
        self.args = args
        self.context = context
        self.tally = tally

    async def pipeline(self, writer):
        until = time.monotonic() + HOLDER_PIPELINE
        while time.monotonic() < until:
            writer.write(H1_INFO * 50)
            try:
                await asyncio.wait_for(writer.drain(), until - time.monotonic())
            except asyncio.TimeoutError:
                return

    async def run(self):
        while True:
            connection = await connect(self.args, self.context, self.source, HOLDER_BUFFER)
            if connection is None:
                await asyncio.sleep(0.05)
                continue
            _, writer = connection
            self.tally.held += 1
            opened = time.monotonic()
            raw = writer.get_extra_info("socket")
            try:
                await self.pipeline(writer)
            except (OSError, ssl.SSLError):
                pass
            # Unread answers keep the socket readable: the TCP state tells when it is ended.
            while established(raw) and not writer.transport.is_closing():
                await asyncio.sleep(0.2)
            writer.transport.abort()
            self.tally.holders_ended += 1
            self.tally.held_longest = max(self.tally.held_longest, time.monotonic() - opened)


TCP_ESTABLISHED = 1


def established(raw):
    try:
        return raw.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == TCP_ESTABLISHED
    except OSError:  # the transport has closed it already
        return False


def client_context(cert, key, protocol):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["h2" if protocol == "h2" else "http/1.1"])
    return context


async def attack_for(args, first, count, holders):
    # A connection the service ended may still be written to once or twice ("SSL connection is
    # closed" thousands of times otherwise).
    logging.getLogger("asyncio").setLevel(logging.ERROR)
    context = client_context(args.cert, args.key, args.protocol)
    tally = Tally()
    for number in range(first, first + count):
        asyncio.ensure_future(Stranger(number, args, context, tally).run())
    if holders:
        h1 = client_context(args.cert, args.key, "h1")
        for number in range(holders):
            asyncio.ensure_future(Holder(number, args, h1, tally).run())
    await asyncio.sleep(args.seconds)
    return tally


def attack_process(args, first, count, holders, results):
    tally = asyncio.new_event_loop().run_until_complete(attack_for(args, first, count, holders))
    results.put({name: getattr(tally, name)
                 for name in Tally.FIELDS + ("longest", "held_longest")})
    results.close()
    results.join_thread()
    # Without closing the loop: its TLS connections would each wait for the service.
    os._exit(0)


def attack(argv):
    class Args:
        pass
    args = Args()
    port, args.cert, args.key, count, args.protocol, args.kind, seconds = argv[:7]
    args.port, count, args.seconds = int(port), int(count), float(seconds)
    args.sources = int(argv[7]) if len(argv) > 7 else 1
    holders = int(argv[8]) if len(argv) > 8 else 0
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    results = multiprocessing.Queue()
    processes = []
    for first in range(0, count, PER_PROCESS):
        share = min(PER_PROCESS, count - first)
        process = multiprocessing.Process(
            target=attack_process, args=(args, first, share, holders if first == 0 else 0,
                                         results))
        process.start()
        processes.append(process)
    total = {name: 0 for name in Tally.FIELDS}
    longest = held_longest = 0.0
    for _ in processes:
        part = results.get()
        for name in Tally.FIELDS:
            total[name] += part[name]
        longest = max(longest, part["longest"])
        held_longest = max(held_longest, part["held_longest"])
    for process in processes:
        process.join()
    kinds = {"body": "trickling bodies", "head": "trickling heads",
             "mixed": "trickling bodies or heads",
             "churn": "closing each connection at its handshake's end"}
    print(f"{count} strangers {kinds[args.kind]} over "
          f"{'HTTP/2' if args.protocol == 'h2' else 'HTTP/1.1'} for {args.seconds:.0f} s: "
          f"{total['opened']} connections made, {total['failed']} failed, "
          f"{total['ended']} ended by the service (the longest after {longest:.1f} s), "
          f"{total['answered_408']} answered 408; from {args.sources} address(es)")
    if holders:
        print(f"{holders} holders not reading their answers: {total['held']} connections made, "
              f"{total['holders_ended']} ended by the service "
              f"(the longest after {held_longest:.1f} s)")


async def delayed_phone(args, context, delay):
    """Seconds from sending the pairing request to its answer; None when none came in time."""
    connection = await connect(args, context, PHONE_ADDRESS)
    if connection is None:
        return None
    reader, writer = connection
    body = b'{"v":1,"token":"AAAAAAAAAAAAAAAAAAAAAA","device_name":"x"}'
    if args.protocol == "h1":
        request = (b"POST /pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                   b"content-length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        answered = b"HTTP/1.1 "
    else:
        request = (H2_PREFACE + frame(4, 0, 0) + frame(1, 4, 1, H2_BLOCK) +
                   frame(0, 1, 1, body))
        answered = None  # a HEADERS frame on stream 1
    try:
        await asyncio.sleep(delay)
        sent = time.monotonic()
        writer.write(request)
        await writer.drain()
        received = b""
        deadline = sent + ANSWER_LIMIT
        while True:
            data = await asyncio.wait_for(reader.read(65536), deadline - time.monotonic())
            if not data:
                return None
            received += data
            if answered is not None and answered in received:
                return time.monotonic() - sent
            if answered is None and has_headers_on_stream_1(received):
                return time.monotonic() - sent
    except (OSError, asyncio.TimeoutError, ssl.SSLError, ValueError):
        return None
    finally:
        writer.transport.abort()


def has_headers_on_stream_1(data):
    while len(data) >= 9:
        length = int.from_bytes(data[:3], "big")
        if data[3] == 1 and int.from_bytes(data[5:9], "big") & 0x7FFFFFFF == 1:
            return True
        data = data[9 + length:]
    return False


async def delayed(argv):
    class Args:
        pass
    args = Args()
    port, cert, key, args.protocol, tries = argv[:5]
    args.port, tries = int(port), int(tries)
    delays = [float(d) for d in argv[5:]]
    context = client_context(cert, key, args.protocol)
    times = {delay: [] for delay in delays}
    for _ in range(tries):
        for delay in delays:
            times[delay].append(await delayed_phone(args, context, delay))
    for delay in delays:
        answered = [t for t in times[delay] if t is not None]
        line = f"  new phone waiting {delay:3.1f} s: {len(answered):2} of {tries} answered"
        if answered:
            line += f", slowest {max(answered):.2f} s"
        print(line)


class Phones:
    """Phones run with the phone tool, timed from start to answer."""

    def __init__(self, argv):
        port, self.tool, self.link, self.paired_cert, self.paired_key, self.work, seconds = argv
        self.port, self.seconds = port, float(seconds)
        self.results = {"new phone, HTTP/2": [], "new phone, HTTP/1.1": [],
                        "paired GET /info": []}
        self.count = 0

    async def run_tool(self, name, arguments):
        started = time.monotonic()
        process = await asyncio.create_subprocess_exec(
            self.tool, *arguments, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.STDOUT)
        try:
            output, _ = await asyncio.wait_for(process.communicate(), PROBE_LIMIT)
        except asyncio.TimeoutError:
            process.kill()
            await process.wait()
            output = b"no answer"
        took = time.monotonic() - started
        first = output.decode(errors="replace").splitlines()[:1]
        status = first[0] if first else "no answer"
        self.results[name].append((took if status.isdigit() else None, status))

    async def new_phone(self, http1):
        self.count += 1
        cert = f"{self.work}/new{self.count}.pem"
        key = f"{self.work}/new{self.count}.key"
        common = ["--port", self.port, "--cert", cert, "--key", key,
                  "--new-cert", f"new phone {self.count}"] + (["--http1"] if http1 else [])
        if self.count == 1:
            arguments = ["--pair", self.link, "--name", "new phone"] + common
        else:
            arguments = common + ["POST", "/pair", "--data",
                                  '{"v":1,"token":"AAAAAAAAAAAAAAAAAAAAAA","device_name":"x"}']
        await self.run_tool("new phone, HTTP/1.1" if http1 else "new phone, HTTP/2", arguments)

    async def paired_phone(self):
        await self.run_tool("paired GET /info",
                            ["--port", self.port, "--cert", self.paired_cert, "--key",
                             self.paired_key, "GET", "/info"])

    async def run(self):
        until = time.monotonic() + self.seconds
        tasks = []
        for turn in itertools.count():
            if time.monotonic() >= until:
                break
            phone = [lambda: self.new_phone(False), lambda: self.new_phone(True),
                     self.paired_phone][turn % 3]
            tasks.append(asyncio.ensure_future(phone()))
            await asyncio.sleep(PROBE_EVERY)
        await asyncio.gather(*tasks)
        for name, results in self.results.items():
            times = [took for took, _ in results if took is not None]
            line = f"  {name:20} {len(times)} of {len(results)} answered"
            if times:
                line += f", median {statistics.median(times):.2f} s, slowest {max(times):.2f} s"
            print(line + f"; statuses: {', '.join(sorted({s for _, s in results}))}")


if __name__ == "__main__":
    if sys.argv[1] == "attack":
        attack(sys.argv[2:])
    elif sys.argv[1] == "delayed":
        asyncio.run(delayed(sys.argv[2:]))
    else:
        asyncio.run(Phones(sys.argv[2:]).run())
