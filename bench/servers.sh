# Shared set-up of the upload benchmarks, sourced by them: a temporary folder removed on exit,
# our service with a paired phone certificate, and nginx's WebDAV PUT beside it (TLS 1.3, a
# client certificate required), both on 127.0.0.1 only.
# Needs: root, build; serve, if set, is the service binary to run instead of the build's;
# phone_name, if set, the name the phone pairs under (default bench); nginx_workers, if set,
# nginx's worker_processes ("auto": one per CPU, under a master process; default one process);
# nginx_cert and nginx_key, if set, nginx's certificate and key instead of a new pair.
# Sets: tmp, cert, key; start_ours sets serve_pid, serve_port, pin; start_nginx sets nginx_pid,
# nginx_port.

tmp=$(mktemp -d)
cert=$tmp/phone.pem key=$tmp/phone.key
serve_pid= nginx_pid=
cleanup() {
  [ -z "$serve_pid" ] || kill "$serve_pid" 2>/dev/null || true
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to 20 s for PATTERN in FILE.
wait_for() {
  for _ in $(seq 400); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1" >&2
  cat "$1" >&2
  return 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Our service with its data directory in $tmp/data and its target folder in $tmp/target; a
# second call restarts it on the same data. The phone ($cert, $key) is paired unless its
# certificate exists: point them at new files and restart to pair another phone.
start_ours() {
  mkdir -p "$tmp/data" "$tmp/target"
  [ -f "$tmp/data/config.json" ] ||
    printf '{"target_dir": "%s", "server_name": "bench", "preferred_port": 0}\n' "$tmp/target" \
      >"$tmp/data/config.json"
  MARVOLIN_DATA_DIR=$tmp/data "${serve:-$build/tools/serve/marvolin-serve}" >"$tmp/serve.out" \
    2>"$tmp/serve.err" &
  serve_pid=$!
  wait_for "$tmp/serve.out" "Pairing link"
  serve_port=$(sed -n 's/.*listening local_addr=[0-9.]*:\([0-9]*\).*/\1/p' "$tmp/serve.err")
  pin=$(sed -n 's/.* fingerprint=\([A-Za-z0-9_-]*\).*/\1/p' "$tmp/serve.err" | head -n1)
  if [ ! -f "$cert" ]; then
    local link
    link=$(sed -n 's/^Pairing link (valid for 10 minutes): //p' "$tmp/serve.out")
    "$build/tools/phone_client/marvolin-phone" --pair "$link" --name "${phone_name:-bench}" --port "$serve_port" \
      --cert "$cert" --key "$key" --new-cert "bench phone" >/dev/null
  fi
}

# Stops our service the way the desktop does, so that it finishes its work.
stop_ours() {
  kill -TERM "$serve_pid"
  wait "$serve_pid" || true
  serve_pid=
}

start_nginx() {
  nginx_port=$(free_port)
  mkdir -p "$tmp/nginx/body" "$tmp/dav"
  if [ -n "${nginx_cert:-}" ]; then
    cp "$nginx_cert" "$tmp/nginx/server.pem"
    cp "$nginx_key" "$tmp/nginx/server.key"
  else
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench \
      -keyout "$tmp/nginx/server.key" -out "$tmp/nginx/server.pem" 2>/dev/null
  fi
  local master=off
  [ "${nginx_workers:-1}" = 1 ] || master=on
  cat >"$tmp/nginx/nginx.conf" <<CONF
daemon off;
master_process $master;
# Workers under a master would otherwise drop to a user that cannot write to \$tmp.
user $(id -un);
worker_processes ${nginx_workers:-1};
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  client_max_body_size 0;
  client_body_buffer_size 1m;
  server {
    listen 127.0.0.1:$nginx_port ssl http2;
    ssl_protocols TLSv1.3;
    ssl_certificate $tmp/nginx/server.pem;
    ssl_certificate_key $tmp/nginx/server.key;
    ssl_verify_client optional_no_ca;
    if (\$ssl_client_verify = NONE) { return 403; }
    root $tmp/dav;
    location / { dav_methods PUT; }
  }
}
CONF
  nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" &
  nginx_pid=$!
  wait_for "$tmp/nginx/nginx.pid" .
}
