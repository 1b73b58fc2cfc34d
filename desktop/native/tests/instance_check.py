#!/usr/bin/python3
"""The single start between real processes, in a runtime folder of the test's own: a second
start hands over to a running first and ends with 0; a start that waits for a first still
starting takes over when that one is killed."""
import os
import subprocess
import sys
import tempfile
import time

probe = os.path.abspath(sys.argv[1])


def start(env, *args):
    return subprocess.Popen([probe, *args], env=env, stdout=subprocess.PIPE, text=True,
                            cwd=env["HOME"])


def read_until(proc, text):
    lines = []
    for line in proc.stdout:
        lines.append(line.rstrip("\n"))
        if text in line:
            return lines
    raise AssertionError("no %r in %r" % (text, lines))


def check(cond, what):
    if not cond:
        raise AssertionError(what)


with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, XDG_RUNTIME_DIR=tmp, HOME=tmp)
    env.pop("MARVOLIN_PROBE_STARTING_MS", None)

    first = start(env, "--autostart")
    lines = read_until(first, "serving")
    check(any("start gate already=false" in l for l in lines), lines)

    second = subprocess.run([probe, "--autostart", "a|b"], env=env, capture_output=True,
                            text=True, cwd=tmp, timeout=30)
    check(second.returncode == 0, second)
    check("start gate already=true" in second.stdout, second.stdout)
    check("start gate: handed over to the running instance delivered=true" in second.stdout,
          second.stdout)
    check("serving" not in second.stdout, second.stdout)
    got = read_until(first, "second start")[-1]
    check(got == "second start cwd=%s arg=%s arg=--autostart arg=a arg=b" % (tmp, probe), got)
    first.kill()
    first.wait()

    # A first start still starting is waited for; killed, its gate passes to the waiter.
    starting = start(dict(env, MARVOLIN_PROBE_STARTING_MS="60000"))
    read_until(starting, "start gate already=false")
    waiter = start(env)
    read_until(waiter, "start gate already=true")
    time.sleep(0.5)
    starting.kill()
    starting.wait()
    lines = read_until(waiter, "serving")
    check(any("previous instance ended while starting, taking over" in l for l in lines), lines)
    waiter.kill()
    waiter.wait()
print("ok")
