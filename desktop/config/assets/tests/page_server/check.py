"""The page server over real HTTP: types, the policy header on pages only, fresh nonces, and
its end when standard input closes or SIGTERM arrives. Usage: check.py SERVER FIXTURE_PAGES"""
import http.client
import pathlib
import re
import signal
import subprocess
import sys

server, pages = sys.argv[1], pathlib.Path(sys.argv[2])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def start():
    proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    match = re.fullmatch(r"listening on http://127\.0\.0\.1:(\d+)/\n", line)
    if not match:
        proc.kill()
        sys.exit(f"unexpected first line: {line!r}")
    return proc, int(match.group(1))


def get(port, target, method="GET"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request(method, target)
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response, body


proc, port = start()

response, body = get(port, "/")
check(response.status == 200 and response.getheader("Content-Type") == "text/html", "/ is a page")
check(body == (pages / "index.html").read_bytes(), "/ serves index.html")
csp = response.getheader("Content-Security-Policy") or ""
check(re.search(r"script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}=';", csp),
      f"index policy has the two script hashes: {csp}")
check("nonce" not in csp, "index policy has no nonce")

for target, kind in [("/main.js", "text/javascript"), ("/style.css?v=2", "text/css"),
                     ("/fonts/sourcesans-400.woff2", "font/woff2")]:
    response, body = get(port, target)
    check(response.status == 200 and response.getheader("Content-Type") == kind, f"{target} type")
    check(response.getheader("Content-Security-Policy") is None, f"{target} has no policy")
    check(body == (pages / target.split("?")[0].lstrip("/")).read_bytes(), f"{target} bytes")

nonces = set()
for _ in range(2):
    response, body = get(port, "/help/help-en.html?start=start")
    text = body.decode()
    csp = response.getheader("Content-Security-Policy") or ""
    match = re.search(r'<style nonce="(\d+)">', text)
    check(match is not None and f"'nonce-{match.group(1)}'" in csp, "help nonce in page and header")
    check("HOST_STYLE_NONCE_PLACEHOLDER" not in text, "no placeholder remains")
    nonces.add(match.group(1) if match else None)
check(len(nonces) == 2, "two help loads carry two nonces")

response, body = get(port, "/settings", "HEAD")
check(response.status == 200 and body == b"" and int(response.getheader("Content-Length")) > 0,
      "HEAD answers the fallback page without a body")
response, _ = get(port, "/", "POST")
check(response.status == 405, "POST is refused")

proc.stdin.close()
check(proc.wait(timeout=10) == 0, "ends when standard input closes")

proc, port = start()
proc.send_signal(signal.SIGTERM)
check(proc.wait(timeout=10) == 0, "ends on SIGTERM")
proc.stdin.close()

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
