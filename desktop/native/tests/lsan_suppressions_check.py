"""Under AddressSanitizer: the project's leak suppressions hide nothing of ours. They name only
frames of what the web engine keeps for the process's life, and a process that runs the engine
gets the unwinder that sees those frames; so a leak of ours made through a JavaScriptCore call
(the probe forgets the text of jsc_value_to_json) is still reported, and it alone.
Usage: lsan_suppressions_check.py PROBE SUPPRESSIONS OPTIONS_DIR"""
import os
import re
import subprocess
import sys


def main():
    probe, suppressions, options_dir = sys.argv[1:4]
    # As scripts/sanitize.sh runs the tests: options per program from OPTIONS_DIR.
    env = dict(os.environ,
               ASAN_OPTIONS="detect_leaks=1:include_if_exists=%s/%%b" % options_dir,
               LSAN_OPTIONS="suppressions=%s" % suppressions)
    run = subprocess.run([probe], env=env, capture_output=True, text=True, timeout=120)
    report = run.stderr
    leaks = re.split(r"\n(?=(?:Direct|Indirect) leak of )", report)[1:]
    if run.returncode == 0 or not leaks:
        print("FAIL: the leak made through jsc_value_to_json was not reported\n" + report)
        return 1
    others = [leak for leak in leaks if "jsc_value_to_json" not in leak]
    if others:
        print("FAIL: leaks beyond the probe's own, which the suppressions should name:\n" +
              "\n".join(others))
        return 1
    print("reported: %d leak(s) through jsc_value_to_json" % len(leaks))
    return 0


sys.exit(main())
