#!/usr/bin/env python3
"""Unpaired clients that trickle their requests, and phones that pair and work meanwhile.

strangers.py attack PORT CERT KEY COUNT PROTOCOL KIND SECONDS
    COUNT connections to 127.0.0.1:PORT with the certificate CERT/KEY, which is not paired,
    each trickling a POST /pair over PROTOCOL (h1 or h2), one byte every 5 s: by KIND its body
    after the whole head ("body"), its head ("head"), or half and half ("mixed"). A connection
    the service ends is opened again at once, as a determined attacker would. The connections
    are spread over a few processes, so that the attacker's own CPU does not hold them back.
    After SECONDS it prints what the service did to them.

strangers.py phones PORT PHONE_TOOL PAIRING_LINK PAIRED_CERT PAIRED_KEY WORK_DIR SECONDS
    Every 2 s for SECONDS, one of: a new phone's POST /pair over HTTP/2, the same over
    HTTP/1.1, and a paired phone's GET /info (PAIRED_CERT/KEY), each with PHONE_TOOL and timed
    from its start to its answer. The first new phone pairs with PAIRING_LINK for real (200);
    later ones have no valid code and must get their refusal (403). Runs in a process of its
    own, so that the attacker's load does not delay the timing.
"""
import asyncio
import itertools
import multiprocessing
import os
import resource
import ssl
import statistics
import sys
import time

INTERVAL = 5.0  # between two bytes of a stranger
PER_PROCESS = 250  # strangers per attacking process
PROBE_EVERY = 2.0
PROBE_LIMIT = 30.0  # a phone that waits longer is counted as unanswered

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


class Tally:
    FIELDS = ("opened", "failed", "ended", "answered_408")

    def __init__(self):
        self.opened = 0
        self.failed = 0  # the connection or its handshake failed
        self.ended = 0  # the service ended an established connection
        self.answered_408 = 0
        self.longest = 0.0  # the longest life of a connection the service ended


class Stranger:
    """One connection after another, each trickling one request."""

    def __init__(self, number, args, context, tally):
        # Else the head trickles.
        self.body = args.kind == "body" or (args.kind == "mixed" and number % 2 == 0)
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
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", self.args.port, ssl=self.context,
                                            server_hostname="marvolin"), PROBE_LIMIT)
            except (OSError, asyncio.TimeoutError, ssl.SSLError):
                self.tally.failed += 1
                await asyncio.sleep(0.05)
                continue
            self.tally.opened += 1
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


async def attack_for(args, first, count):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2" if args.protocol == "h2" else "http/1.1"])
    tally = Tally()
    for number in range(first, first + count):
        asyncio.ensure_future(Stranger(number, args, context, tally).run())
    await asyncio.sleep(args.seconds)
    return tally


def attack_process(args, first, count, results):
    tally = asyncio.new_event_loop().run_until_complete(attack_for(args, first, count))
    results.put({name: getattr(tally, name) for name in Tally.FIELDS + ("longest",)})
    results.close()
    results.join_thread()
    # Without closing the loop: its TLS connections would each wait for the service.
    os._exit(0)


def attack(argv):
    class Args:
        pass
    args = Args()
    port, args.cert, args.key, count, args.protocol, args.kind, seconds = argv
    args.port, count, args.seconds = int(port), int(count), float(seconds)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    results = multiprocessing.Queue()
    processes = []
    for first in range(0, count, PER_PROCESS):
        share = min(PER_PROCESS, count - first)
        process = multiprocessing.Process(target=attack_process,
                                          args=(args, first, share, results))
        process.start()
        processes.append(process)
    total = {name: 0 for name in Tally.FIELDS}
    longest = 0.0
    for _ in processes:
        part = results.get()
        for name in Tally.FIELDS:
            total[name] += part[name]
        longest = max(longest, part["longest"])
    for process in processes:
        process.join()
    kinds = {"body": "bodies", "head": "heads", "mixed": "bodies or heads"}
    print(f"{count} strangers trickling {kinds[args.kind]} over "
          f"{'HTTP/2' if args.protocol == 'h2' else 'HTTP/1.1'} for {args.seconds:.0f} s: "
          f"{total['opened']} connections made, {total['failed']} failed, "
          f"{total['ended']} ended by the service (the longest after {longest:.1f} s), "
          f"{total['answered_408']} answered 408")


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
    else:
        asyncio.run(Phones(sys.argv[2:]).run())
