#!/usr/bin/python3
"""Lines keeps reading a process's output while the check waits outside the main loop, so a
process that writes much (a sanitizer's report at its end) neither blocks nor loses any of it."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_support import Lines  # noqa: E402

LINES = 20_000  # well past what a pipe holds

writer = subprocess.Popen(
    [sys.executable, "-c",
     f"import sys\nfor i in range({LINES}): print('line', i, 'x' * 60, file=sys.stderr)\n"
     "print('last, without a newline', end='', file=sys.stderr)\nsys.exit(3)"],
    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
out = Lines(writer.stdout)
try:
    code = writer.wait(30)  # not in the main loop: only the reader drains the pipe
except subprocess.TimeoutExpired:
    writer.kill()
    raise AssertionError("the writer blocked on its output")
assert code == 3, code
assert out.wait_closed(), "the pipe did not close"
assert len(out.lines) == LINES + 1, len(out.lines)
assert out.lines[0].startswith("line 0 ") and out.lines[-2].startswith(f"line {LINES - 1} ")
assert out.lines[-1] == "last, without a newline", out.lines[-1]
print("ok")
