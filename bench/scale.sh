#!/usr/bin/env bash
# How a site build grows with the number of pages: the bench generator's sites (quolmctl copy
# only) of several sizes, each built once unmeasured (to fill the page cache) and once measured
# (builds directory removed, so no conversion cache) by a Release quolmctl under
# /usr/bin/time, then a
# table (scale.tsv) and a plot (scale.png: build time and peak RSS against pages, with the
# memory per page) in SCRATCH.
#
#   bench/scale.sh                          sizes 10000 20000 40000 70000 100000
#   SIZES="10000 100000" bench/scale.sh     other sizes
#
# Settings (environment):
#   BENCH_DIR    build directory of the Release binary (build-release); SKIP_BUILD=1 uses it as is
#   SIZES        page counts
#   SEED         seed of the page generator (1)
#   SCRATCH      where the sites, outputs and results go (default: a new temporary directory,
#                kept); sites already generated there with the same size are reused
#   MAX_LOAD     when set, wait until the 1-minute load average is below it before each build
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-build-release}
SIZES=${SIZES:-"10000 20000 40000 70000 100000"}
SEED=${SEED:-1}
SCRATCH=${SCRATCH:-$(mktemp -d "${TMPDIR:-/tmp}/quolm-scale.XXXXXX")}
mkdir -p "$SCRATCH"
SCRATCH=$(cd "$SCRATCH" && pwd)

die() { echo "scale.sh: $*" >&2; exit 1; }
for tool in python3 gnuplot cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || die "missing: $tool (scripts/bootstrap --for=bench installs it)"
done
[[ -x /usr/bin/time ]] || die "missing: /usr/bin/time (Debian package: time)"

case "$BENCH_DIR" in
  /*) BUILD="$BENCH_DIR" ;;
  *) BUILD="$ROOT/$BENCH_DIR" ;;
esac
if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOLM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-2}" --target quolmctl quolm_v8_engine
fi
BIN="$BUILD/quolmctl"
[[ -x "$BIN" ]] || die "no binary at $BIN"

wait_for_quiet() {
  [[ -n "${MAX_LOAD:-}" ]] || return 0
  local waited=0
  while python3 -c "import sys; sys.exit(0 if float(open('/proc/loadavg').read().split()[0]) >= $MAX_LOAD else 1)"; do
    ((waited >= 1800)) && return 0
    sleep 15
    waited=$((waited + 15))
  done
}

table="$SCRATCH/scale.tsv"
printf 'pages\tseconds\tuser\tsys\tpeak_rss_kib\tload\n' >"$table"
echo "== machine: $(nproc) cores; $(uptime)"
for n in $SIZES; do
  dir="$SCRATCH/s$n"
  if [[ ! -f "$dir/quolm/site.yaml" ]]; then
    echo "== $n pages: generating"
    python3 "$ROOT/bench/sites/generate" --pages "$n" --seed "$SEED" --only quolm --force "$dir" >/dev/null
  fi
  # One unmeasured build first, so that the measured one reads the pages from the page cache
  # (as any build after an edit does) rather than from the disk the generator just filled.
  rm -rf "$dir/quolm/builds"
  "$BIN" build -c "$dir/quolm/site.yaml" --id bench >/dev/null 2>&1 ||
    die "build of $n pages failed (run it by hand to see why)"
  rm -rf "$dir/quolm/builds"
  wait_for_quiet
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f '%e %U %S %M' -o "$SCRATCH/time.txt" \
    "$BIN" build -c "$dir/quolm/site.yaml" --id bench >"$SCRATCH/build-$n.log" 2>&1 ||
    die "build of $n pages failed: $(tail -5 "$SCRATCH/build-$n.log")"
  read -r secs user sys rss <"$SCRATCH/time.txt"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$n" "$secs" "$user" "$sys" "$rss" "$load" | tee -a "$table"
  rm -rf "$dir/quolm/builds"
done

gnuplot <<EOF
set terminal pngcairo size 900,520 font ",11"
set output "$SCRATCH/scale.png"
set title "quolmctl build of the bench site (one run per size, $(nproc) cores)"
set xlabel "pages (thousands)"
set ylabel "build time (s)"
set y2label "peak RSS (MiB)"
set ytics nomirror
set y2tics
set key top left
set grid
set xrange [0:*]
set yrange [0:*]
set y2range [0:*]
plot "$table" skip 1 using (\$1/1000):2 with linespoints lw 2 pt 7 title "build time (s)", \
     "$table" skip 1 using (\$1/1000):(\$5/1024) axes x1y2 with linespoints lw 2 pt 5 title "peak RSS (MiB)"
EOF
python3 - "$table" <<'EOF'
import sys
rows = [l.split('\t') for l in open(sys.argv[1]).read().split('\n')[1:] if l]
print("| pages | time (s) | user + sys (s) | peak RSS (MiB) | s per 10k pages | KiB per page past the first size |")
print("|---|---|---|---|---|---|")
first = rows[0]
for r in rows:
    n, secs, user, sys_, rss = int(r[0]), float(r[1]), float(r[2]), float(r[3]), int(r[4])
    per = "" if r is first else "%.1f" % ((rss - int(first[4])) / (n - int(first[0])))
    print(f"| {n:,} | {secs:.1f} | {user + sys_:.1f} | {rss / 1024:.0f} | {secs / n * 1e4:.2f} | {per} |")
EOF
echo "(table $table, plot $SCRATCH/scale.png)"
