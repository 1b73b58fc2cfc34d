#!/usr/bin/python3
"""The single start between real processes, in a runtime folder of the test's own: a second
start hands over to a running first and ends with 0, passing on the token it was launched with;
a start that waits for a first still starting takes over when that one is killed; a start with
another runtime folder finds the first through their data folder, and two starts never run on
one data folder at once. In a mount namespace with a
/tmp of its own: without a runtime folder, a /tmp/marvolin-<uid> that another user made first is
passed over for a folder in the data folder, where the hand-over still meets; a runtime folder
that appears during the first start's run, or one that is read-only, still lets a second start
hand over; with no folder at all the start goes on without a gate."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_support import Lines, wait_until  # noqa: E402

probe = os.path.abspath(sys.argv[-1])
started = []
outputs = {}


def start(env, *args):
    proc = subprocess.Popen([probe, *args], env=env, stdout=subprocess.PIPE, cwd=env["HOME"])
    started.append(proc)
    outputs[proc] = Lines(proc.stdout)
    return proc


def stop(proc):
    proc.kill()
    proc.wait()
    out = outputs[proc]
    wait_until("the killed probe's output to end", lambda: out.closed)
    proc.stdout.close()


def read_until(proc, text):
    """PROC's lines up to the first that holds TEXT."""
    out = outputs[proc]
    wait_until("a line with %r from the probe" % text, lambda: out.find(text) or out.closed)
    found = out.find(text)
    if found is None:
        raise AssertionError("no %r in %r" % (text, out.lines))
    return out.lines[:out.lines.index(found) + 1]


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def wait_paused(proc, seconds=10.0):
    """Until PROC's main thread sleeps in the gate's pause between two tries; the kernel's
    wait channel is the only sign of it, so it is looked at until then."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open("/proc/%d/wchan" % proc.pid) as f:
            if f.read() == "hrtimer_nanosleep":
                return
        time.sleep(0.002)
    raise AssertionError("timed out waiting for the waiter's pause between two tries")


def hand_over_and_take_over(tmp, env):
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

    # The launch's token goes along: xdg-activation's first, else the X11 startup id.
    for extra, token in (({"XDG_ACTIVATION_TOKEN": "xdg-1", "DESKTOP_STARTUP_ID": "id_TIME5"},
                          "xdg-1"),
                         ({"DESKTOP_STARTUP_ID": "id_TIME6"}, "id_TIME6")):
        second = subprocess.run([probe], env=dict(env, **extra), capture_output=True, text=True,
                                cwd=tmp, timeout=30)
        check("delivered=true" in second.stdout, second.stdout)
        got = wait_until("the hand-over with %s" % token,
                         lambda: outputs[first].find("token=" + token))
        check(got == "second start cwd=%s arg=%s token=%s" % (tmp, probe, token), got)
    stop(first)

    # A first start still starting is waited for; killed, its gate passes to the waiter.
    starting = start(dict(env, MARVOLIN_PROBE_STARTING_MS="60000"))
    read_until(starting, "start gate already=false")
    waiter = start(env)
    read_until(waiter, "start gate already=true")
    wait_paused(waiter)
    stop(starting)
    lines = read_until(waiter, "serving")
    check(any("previous instance ended while starting, taking over" in l for l in lines), lines)
    stop(waiter)


def one_data_folder_at_a_time(tmp, env):
    other = os.path.join(tmp, "other")
    os.mkdir(other, 0o700)
    # A running instance names its runtime folder in the data folder: a start with another
    # runtime folder still finds it there.
    first = start(env)
    read_until(first, "serving")
    hand_over(dict(env, XDG_RUNTIME_DIR=other), first, tmp)
    stop(first)

    # One still starting has named nothing yet; the data folder's lock keeps the other out.
    first = start(dict(env, MARVOLIN_PROBE_STARTING_MS="60000"))
    read_until(first, "start gate already=false")
    second = start(dict(env, XDG_RUNTIME_DIR=other))
    lines = read_until(second, "data folder in use by another instance, waiting")
    check(any("start gate already=false" in l for l in lines), lines)
    stop(first)
    read_until(second, "serving")
    stop(second)


def taken_tmp_folder_is_passed_over(tmp, env, data):
    """Runs where /tmp is this check's own."""
    env = dict(env)
    del env["XDG_RUNTIME_DIR"]
    taken = "/tmp/marvolin-%d" % os.geteuid()
    os.mkdir(taken, 0o777)
    os.chown(taken, 65534, 65534)
    first = start(env)
    read_until(first, "serving")
    check(os.path.exists(os.path.join(data, "run", "app.marvolin-sic")), os.listdir(data))
    check(os.listdir(taken) == [], os.listdir(taken))
    second = subprocess.run([probe], env=env, capture_output=True, text=True, cwd=tmp,
                            timeout=30)
    check(second.returncode == 0, second)
    check("delivered=true" in second.stdout, second.stdout)
    read_until(first, "second start")
    stop(first)


def hand_over(env, first, tmp):
    second = subprocess.run([probe], env=env, capture_output=True, text=True, cwd=tmp,
                            timeout=30)
    check(second.returncode == 0, second)
    check("delivered=true" in second.stdout, second.stdout)
    read_until(first, "second start")
    return second


def runtime_folder_made_meanwhile(tmp, env):
    """Runs where /tmp is this check's own. The session's helpers make a missing runtime folder
    during the first start's run: the second start still finds the first where it listens."""
    xdg = os.path.join(tmp, "xdg-later")
    env = dict(env, XDG_RUNTIME_DIR=xdg)
    first = start(env)
    lines = read_until(first, "serving")
    check(any("runtime folder refused folder=%s" % xdg in l for l in lines), lines)
    os.mkdir(xdg, 0o700)
    second = hand_over(env, first, tmp)
    check("runtime folder refused" not in second.stdout, second.stdout)
    stop(first)


def read_only_runtime_folder(tmp, env):
    """Runs where /tmp and the mounts are this check's own. A read-only runtime folder is
    passed over, with a warning that names it and why; the second start agrees and hands over;
    with no usable folder at all the start goes on without a gate."""
    xdg = os.path.join(tmp, "xdg-read-only")
    os.mkdir(xdg, 0o700)
    subprocess.run(["mount", "--bind", xdg, xdg], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", xdg], check=True)
        read_only_folder_is_passed_over(tmp, dict(env, XDG_RUNTIME_DIR=xdg), xdg)
    finally:
        subprocess.run(["umount", xdg], check=True)


def read_only_folder_is_passed_over(tmp, env, xdg):
    first = start(env)
    lines = read_until(first, "serving")
    refused = 'runtime folder refused folder=%s reason="not writable: Read-only file system"'
    check(any(refused % xdg in l for l in lines), lines)
    hand_over(env, first, tmp)
    stop(first)

    # The folder under /tmp is another user's and "run" in the data folder is no folder.
    data = os.path.join(tmp, "data-without-run")
    os.mkdir(data)
    with open(os.path.join(data, "run"), "w"):
        pass
    alone = start(dict(env, MARVOLIN_DATA_DIR=data))
    lines = read_until(alone, "no gate")
    check(any("no single-start gate; this start goes on without one" in l for l in lines), lines)
    stop(alone)


def main():
    own_tmp = "--own-tmp" in sys.argv
    try:
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "data")
            os.mkdir(data)
            env = dict(os.environ, XDG_RUNTIME_DIR=tmp, HOME=tmp, MARVOLIN_DATA_DIR=data)
            env.pop("MARVOLIN_PROBE_STARTING_MS", None)
            if own_tmp:
                taken_tmp_folder_is_passed_over(tmp, env, data)
                runtime_folder_made_meanwhile(tmp, env)
                read_only_runtime_folder(tmp, env)
                return 0
            hand_over_and_take_over(tmp, env)
            one_data_folder_at_a_time(tmp, env)
    finally:
        for proc in started:
            if proc.poll() is None:
                stop(proc)
    # The machine's /tmp is not ours to fill: a mount namespace gives the check its own.
    if os.geteuid() != 0:
        print("not root: the taken /tmp folder is not checked")
        return 0
    # The machine's /tmp stays reachable under /mnt, where a checkout or build in /tmp is found.
    def seen_inside(path):
        path = os.path.abspath(path)
        return "/mnt" + path[len("/tmp"):] if path.startswith("/tmp/") else path

    inner = ["unshare", "-m", "--", "sh", "-c",
             'mount --bind /tmp /mnt && mount -t tmpfs tmpfs /tmp && exec "$0" "$@"',
             sys.executable, seen_inside(__file__), "--own-tmp", seen_inside(probe)]
    if subprocess.run(inner).returncode != 0:
        raise AssertionError("the check with its own /tmp failed")
    print("ok")
    return 0


sys.exit(main())
