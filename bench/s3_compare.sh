#!/usr/bin/env bash
# S3 publishing side by side with rclone: the 10,000-page bench site (bench/sites/generate) is
# built once by a Release quolmctl, then published to the local signature-checking S3 server
# (tests/support/s3_peer.js) by the S3 engine (deploy_s3_bench) and by Debian's `rclone copy`,
# both with the same parallelism, each into its own empty bucket of a fresh server per round.
# A second run of each finds everything there: the engine with ETag skipping (one HEAD per
# file), rclone with --checksum (size and MD5 against the bucket listing).
#
#   bench/s3_compare.sh
#
# Settings (environment): BENCH_DIR (build-release), SKIP_BUILD=1, PAGES (10000), WORKERS (10),
# ROUNDS (3), SEED (1), JOBS (2), SCRATCH (a temporary directory, removed unless KEEP=1; a
# given SCRATCH is kept and its site build reused).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-build-release}
PAGES=${PAGES:-10000}
WORKERS=${WORKERS:-10}
ROUNDS=${ROUNDS:-3}
SEED=${SEED:-1}
JOBS=${JOBS:-2}
ID=AKIDBENCH
SECRET=bench-secret-key-0123456789

die() { echo "s3_compare.sh: $*" >&2; exit 1; }
for tool in rclone node python3; do
  command -v "$tool" >/dev/null || die "missing $tool; scripts/bootstrap --for=bench installs it"
done
case "$BENCH_DIR" in /*) BUILD="$BENCH_DIR" ;; *) BUILD="$ROOT/$BENCH_DIR" ;; esac
if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target quolmctl quolm_v8_engine deploy_s3_bench
fi
BIN="$BUILD/quolmctl"
DRIVER="$BUILD/bench/deploy_s3_bench"
[[ -x "$BIN" && -x "$DRIVER" ]] || die "no quolmctl or deploy_s3_bench in $BUILD"

remove_scratch=0
if [[ -n "${SCRATCH:-}" ]]; then
  mkdir -p "$SCRATCH"
else
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/quolm-s3-bench.XXXXXX")
  [[ "${KEEP:-0}" == 1 ]] || remove_scratch=1
fi
peer_pid=
stop_peer() { [[ -z "$peer_pid" ]] || { kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null || true; peer_pid=; }; }
trap 'stop_peer; ((remove_scratch == 0)) || rm -rf "$SCRATCH"' EXIT

echo "== machine: $(nproc) cores; $(uptime)"
echo "== rclone: $(rclone version | head -1); node: $(node --version)"
SITE="$SCRATCH/site/quolm/builds/bench"
if [[ ! -f "$SCRATCH/site/ready" ]]; then  # a kept SCRATCH reuses its build
  python3 "$ROOT/bench/sites/generate" --pages "$PAGES" --seed "$SEED" --force "$SCRATCH/site" >/dev/null
  rm -rf "$SCRATCH/site/quolm/builds"
  "$BIN" build -c "$SCRATCH/site/quolm/site.yaml" --id bench >"$SCRATCH/build.log" 2>&1 ||
    die "build failed: $(tail -5 "$SCRATCH/build.log")"
  # What both publish: the build without the files the build lists in .deploymentignore.
  while read -r ignored; do [[ -n "$ignored" ]] && rm -rf "${SITE:?}/$ignored"; done <"$SITE/.deploymentignore"
  rm -f "$SITE/.deploymentignore"
  touch "$SCRATCH/site/ready"
fi
# The engine's deployment logs go to .deployment/ of the build, which it never publishes.
SKIP_LOGS=(--exclude "/.deployment/**")
echo "== build: $(find "$SITE" -path "$SITE/.deployment" -prune -o -type f -print | wc -l) files, $(du -sb "$SITE" | cut -f1) bytes"

start_peer() {
  rm -rf "$SCRATCH/store" && mkdir -p "$SCRATCH/store"
  NODE_PATH="$ROOT/.deps/npm/node_modules" node "$ROOT/tests/support/s3_peer.js" --dir "$SCRATCH/store" \
    --access-key "$ID" --secret-key "$SECRET" --bucket quolm --bucket rclone --region us-east-1 \
    >"$SCRATCH/peer.out" 2>"$SCRATCH/peer.err" &
  peer_pid=$!
  for _ in $(seq 600); do grep -q '^listening' "$SCRATCH/peer.out" && break; sleep 0.1; done
  PORT=$(awk '/^listening/ {print $2}' "$SCRATCH/peer.out")
  [[ -n "$PORT" ]] || die "the S3 server did not start: $(cat "$SCRATCH/peer.err")"
}
seconds() { python3 -c "import time; print(f'{time.monotonic():.3f}')"; }
objects() { # number of objects in a bucket, listed by rclone
  rclone size --json "peer:$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])'
}

# Plain HTTP on loopback: a CA bundle from the environment means nothing here, and rclone's S3
# client refuses to start with one.
unset AWS_CA_BUNDLE
export RCLONE_CONFIG_PEER_TYPE=s3 RCLONE_CONFIG_PEER_PROVIDER=Other RCLONE_CONFIG_PEER_REGION=us-east-1
export RCLONE_CONFIG_PEER_ACCESS_KEY_ID=$ID RCLONE_CONFIG_PEER_SECRET_ACCESS_KEY=$SECRET
export RCLONE_CONFIG_PEER_FORCE_PATH_STYLE=true
export S3_BENCH_ROOT=$SITE S3_BENCH_REGION=us-east-1 S3_BENCH_ID=$ID S3_BENCH_SECRET=$SECRET
export S3_BENCH_WORKERS=$WORKERS

results=()
for round in $(seq "$ROUNDS"); do
  start_peer
  export RCLONE_CONFIG_PEER_ENDPOINT="http://127.0.0.1:$PORT"
  export S3_BENCH_ENDPOINT="http://127.0.0.1:$PORT/quolm"
  json=$("$DRIVER" --benchmark_format=json 2>/dev/null) || die "deploy_s3_bench failed"
  read -r q1 q2 < <(python3 -c 'import json, sys
print(*["%.2f" % b["real_time"] for b in json.load(sys.stdin)["benchmarks"]])' <<<"$json")
  echo "round $round: quolmctl first ${q1}s, ETag-skipping ${q2}s"
  t0=$(seconds)
  rclone copy "$SITE" peer:rclone --transfers "$WORKERS" --checkers "$WORKERS" "${SKIP_LOGS[@]}" || die "rclone copy failed"
  t1=$(seconds)
  rclone copy "$SITE" peer:rclone --transfers "$WORKERS" --checkers "$WORKERS" --checksum "${SKIP_LOGS[@]}" || die "rclone copy failed"
  t2=$(seconds)
  r1=$(python3 -c "print(f'{$t1 - $t0:.2f}')"); r2=$(python3 -c "print(f'{$t2 - $t1:.2f}')")
  echo "round $round: rclone first ${r1}s, --checksum second ${r2}s;" \
    "objects: $(objects quolm) / $(objects rclone); load $(cut -d' ' -f1 /proc/loadavg)"
  results+=("$q1 $q2 $r1 $r2")
  stop_peer
done
printf '%s\n' "${results[@]}" | python3 -c '
import sys, statistics as s
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
m = [s.median(c) for c in zip(*rows)]
print(f"median: quolmctl first {m[0]:.2f}s, ETag-skipping second {m[1]:.2f}s; "
      f"rclone first {m[2]:.2f}s, --checksum second {m[3]:.2f}s; "
      f"rclone/quolmctl first {m[2]/m[0]:.2f}x, second {m[3]/m[1]:.2f}x")'
