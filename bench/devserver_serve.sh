#!/usr/bin/env bash
# Serving speed of `quolmctl dev server` against lighttpd on the same files: wrk on loopback
# for a 4 KB HTML page and a 1 MB asset, requests/s and p99 latency, the two servers in
# alternation so that both see the same machine load.
#
#   bench/devserver_serve.sh build-release/quolmctl
#
# Settings (environment): DURATION (wrk seconds, 10), CONNECTIONS (32), THREADS (2), ROUNDS (2).
set -euo pipefail

QUOLMCTL=$(realpath "${1:?usage: devserver_serve.sh path/to/quolmctl}")
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-32}
THREADS=${THREADS:-2}
ROUNDS=${ROUNDS:-2}
for tool in wrk lighttpd python3; do
  command -v "$tool" >/dev/null || { echo "devserver_serve.sh: $tool is missing" >&2; exit 1; }
done

SCRATCH=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# A website whose build directory holds the two files; the long interval keeps the server from
# building over them.
SITE="$SCRATCH/site"
WWW="$SITE/builds/bench"
mkdir -p "$WWW" "$SITE/content"
printf 'title: Serve bench\ndescription: Serving benchmark\nbase_url: http://127.0.0.1/\nbyline:\n  name: Bench\n' >"$SITE/site.yaml"
printf '{"name": "bench"}\n' >"$SITE/theme.json"
printf -- '---\ntitle: Home\n---\nHome.\n' >"$SITE/content/index.md"
python3 - "$WWW" <<'PY'
import os, sys
www = sys.argv[1]
body = "<p>" + "Some paragraph text of the benchmark page. " * 90 + "</p>\n"
page = ("<!DOCTYPE html><html><head><title>Bench</title></head><body>\n" + body)[:4096 - 15]
with open(os.path.join(www, "page.html"), "w") as f:
    f.write(page + "</body></html>\n")
with open(os.path.join(www, "asset.bin"), "wb") as f:
    f.write(os.urandom(1 << 20))
PY

QPORT=$(free_port)
"$QUOLMCTL" dev server -c "$SITE/site.yaml" --id bench --host 127.0.0.1 --port "$QPORT" \
  --interval 86400 >/dev/null &
PIDS+=($!)

LPORT=$(free_port)
cat >"$SCRATCH/lighttpd.conf" <<CONF
server.document-root = "$WWW"
server.bind = "127.0.0.1"
server.port = $LPORT
server.errorlog = "$SCRATCH/lighttpd.err"
include "/usr/share/lighttpd/create-mime.conf.pl" if 0
mimetype.assign = (".html" => "text/html; charset=utf-8", ".bin" => "application/octet-stream")
CONF
sed -i '/create-mime/d' "$SCRATCH/lighttpd.conf"
lighttpd -D -f "$SCRATCH/lighttpd.conf" &
PIDS+=($!)
sleep 1

run() {  # name port path
  local out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency "http://127.0.0.1:$2$3")
  local rps p99
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-9s %-11s %12s req/s   p99 %s\n' "$1" "$3" "$rps" "$p99"
}

echo "wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s, load before: $(cut -d' ' -f1 /proc/loadavg)"
for round in $(seq "$ROUNDS"); do
  for path in /page.html /asset.bin; do
    run lighttpd "$LPORT" "$path"
    run quolmctl "$QPORT" "$path"
  done
done
