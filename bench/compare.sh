#!/usr/bin/env bash
# Site builds side by side with Hugo: the same synthetic sites (bench/sites/generate) built by a
# Release quolmctl and by Debian's hugo in one hyperfine run per size, then peak RSS of each.
#
#   bench/compare.sh                      build Release into build-release, compare 1000 and 10000
#   BENCH_DIR=build-x bench/compare.sh    use (and build) another build directory
#
# Settings (environment):
#   BENCH_DIR    build directory of the Release binary, relative to the repository (build-release)
#   SKIP_BUILD=1 use the binary already in BENCH_DIR
#   SIZES        page counts ("1000 10000")
#   SEED         seed of the page generator (1)
#   WARMUP       hyperfine warm-up runs per command (2)
#   RUNS         hyperfine measured runs per command (5)
#   RSS_RUNS     /usr/bin/time runs per command; the median peak RSS is reported (3)
#   JOBS         compile jobs (2)
#   SCRATCH      directory for the sites and results (a new temporary directory, removed at
#                the end unless KEEP=1; a given SCRATCH is kept)
#   MAX_LOAD     when set, wait (up to LOAD_WAIT seconds, default 1800) until the 1-minute load
#                average is below it before measuring
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-build-release}
SIZES=${SIZES:-"1000 10000"}
SEED=${SEED:-1}
WARMUP=${WARMUP:-2}
RUNS=${RUNS:-5}
RSS_RUNS=${RSS_RUNS:-3}
JOBS=${JOBS:-2}
LOAD_WAIT=${LOAD_WAIT:-1800}

die() { echo "compare.sh: $*" >&2; exit 1; }

missing=()
for tool in hugo hyperfine python3 cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[[ -x /usr/bin/time ]] || missing+=("/usr/bin/time (Debian package: time)")
if ((${#missing[@]})); then
  die "missing: ${missing[*]}; scripts/bootstrap installs them (hugo and hyperfine are Debian packages)"
fi

case "$BENCH_DIR" in
  /*) BUILD="$BENCH_DIR" ;;
  *) BUILD="$ROOT/$BENCH_DIR" ;;
esac
BIN="$BUILD/quolmctl"

if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  echo "== building quolmctl (Release) in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOLM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target quolmctl quolm_v8_engine
fi
[[ -x "$BIN" ]] || die "no binary at $BIN (unset SKIP_BUILD to build it)"
[[ -f "$BUILD/quolm_v8_engine.so" ]] || die "no V8 module next to $BIN (fenced code is highlighted by it)"
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$BUILD/CMakeCache.txt" 2>/dev/null ||
  die "$BUILD is not a Release build directory"

scratch_kept=0
if [[ -n "${SCRATCH:-}" ]]; then
  mkdir -p "$SCRATCH"
  scratch_kept=1
else
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/quolm-hugo-bench.XXXXXX")
  if [[ "${KEEP:-0}" == 1 ]]; then scratch_kept=1; else trap 'rm -rf "$SCRATCH"' EXIT; fi
fi
SCRATCH=$(cd "$SCRATCH" && pwd)

load1() { cut -d' ' -f1 /proc/loadavg; }

wait_for_quiet() {
  [[ -n "${MAX_LOAD:-}" ]] || return 0
  local waited=0
  while python3 -c "import sys; sys.exit(0 if float('$(load1)') >= float('$MAX_LOAD') else 1)"; do
    if ((waited >= LOAD_WAIT)); then
      echo "load still $(load1) after ${waited}s; measuring anyway"
      return 0
    fi
    sleep 15
    waited=$((waited + 15))
  done
}

# One build of each, to check that both succeed and make the same number of pages and feeds.
check_site() {
  local q=$1 h=$2 qlog="$SCRATCH/quolm-check.log" hlog="$SCRATCH/hugo-check.log"
  rm -rf "$q/builds" "$h/public"
  "$BIN" build -c "$q/site.yaml" --id bench >"$qlog" 2>&1 ||
    die "quolmctl build of $q failed:"$'\n'"$(tail -20 "$qlog")"
  hugo --quiet -s "$h" -d "$h/public" >"$hlog" 2>&1 ||
    die "hugo build of $h failed:"$'\n'"$(tail -20 "$hlog")"
  local qp hp qf hf
  qp=$(find "$q/builds/bench" -name index.html | wc -l)
  hp=$(find "$h/public" -name index.html | wc -l)
  qf=$(find "$q/builds/bench" -name atom.xml | wc -l)
  hf=$(find "$h/public" -name index.xml | wc -l)
  echo "   quolmctl: $qp HTML pages, $qf feeds, $(du -sb "$q/builds/bench" | cut -f1) bytes"
  echo "   hugo:     $hp HTML pages, $hf feeds, $(du -sb "$h/public" | cut -f1) bytes"
  [[ "$qf" == "$hf" ]] || die "feed counts differ ($qf against $hf)"
}

# Median peak RSS in KiB of RSS_RUNS runs of a command, outputs removed before each run.
peak_rss() {
  local clean=$1; shift
  local values=() i
  for ((i = 0; i < RSS_RUNS; i++)); do
    rm -rf "$clean"
    /usr/bin/time -v -o "$SCRATCH/time.txt" "$@" >/dev/null 2>&1 || die "failed under /usr/bin/time: $*"
    values+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$SCRATCH/time.txt")")
  done
  printf '%s\n' "${values[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}

echo "== machine: $(nproc) cores; $(uptime)"
echo "== hugo: $(hugo version | cut -d' ' -f1-2); hyperfine: $(hyperfine --version | cut -d' ' -f2)"
# The sources the binary was configured from (another checkout when BENCH_DIR points there).
src_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BUILD/CMakeCache.txt")
echo "== quolmctl: $BIN, sources $src_dir at $(git -C "$src_dir" rev-parse --short HEAD 2>/dev/null ||
  echo unknown)$(git -C "$src_dir" diff --quiet HEAD -- src 2>/dev/null ||
  echo " with local changes in src/ (at measuring time; the binary may predate them)")"

summary="$SCRATCH/summary.txt"
: >"$summary"
for n in $SIZES; do
  dir="$SCRATCH/s$n"
  echo
  echo "== $n pages: generating into $dir"
  python3 "$ROOT/bench/sites/generate" --pages "$n" --seed "$SEED" --force "$dir"
  q="$dir/quolm" h="$dir/hugo"
  check_site "$q" "$h"

  wait_for_quiet
  echo "== $n pages: hyperfine (load before: $(load1))"
  hyperfine --warmup "$WARMUP" --runs "$RUNS" \
    --prepare "rm -rf '$q/builds' '$h/public'" \
    --export-json "$dir/hyperfine.json" \
    -n "quolmctl $n" "'$BIN' build -c '$q/site.yaml' --id bench" \
    -n "hugo $n" "hugo --quiet -s '$h' -d '$h/public'"
  load_after=$(load1)

  echo "== $n pages: peak RSS (/usr/bin/time -v, median of $RSS_RUNS)"
  q_rss=$(peak_rss "$q/builds" "$BIN" build -c "$q/site.yaml" --id bench)
  h_rss=$(peak_rss "$h/public" hugo --quiet -s "$h" -d "$h/public")

  python3 - "$dir/hyperfine.json" "$n" "$q_rss" "$h_rss" "$load_after" <<'EOF' | tee -a "$summary"
import json, math, sys
path, n, q_rss, h_rss, load = sys.argv[1:]
res = {r["command"].split()[0]: r for r in json.load(open(path))["results"]}
q, h = res["quolmctl"], res["hugo"]
ratio = h["mean"] / q["mean"]
# Propagated relative standard deviations of the two means.
err = ratio * math.hypot(q["stddev"] / q["mean"], h["stddev"] / h["mean"])
q_rss, h_rss = int(q_rss), int(h_rss)
print(f"{n} pages: quolmctl {q['mean']:.3f} s ± {q['stddev']:.3f} (min {q['min']:.3f}, "
      f"user {q['user']:.2f}, sys {q['system']:.2f}), hugo {h['mean']:.3f} s ± {h['stddev']:.3f} "
      f"(min {h['min']:.3f}, user {h['user']:.2f}, sys {h['system']:.2f})")
print(f"{n} pages: ratio hugo/quolmctl = {ratio:.2f} ± {err:.2f} "
      f"({'ahead' if ratio >= 1 else 'behind'}); of the fastest runs {h['min'] / q['min']:.2f}")
print(f"{n} pages: peak RSS quolmctl {q_rss / 1024:.1f} MiB, hugo {h_rss / 1024:.1f} MiB "
      f"({'no larger' if q_rss <= h_rss else 'LARGER'}); load after hyperfine {load}")
EOF
done

echo
echo "== summary ($(uptime | sed 's/.*load/load/'))"
cat "$summary"
if ((scratch_kept)); then echo "(sites and results kept in $SCRATCH)"; fi
exit 0
