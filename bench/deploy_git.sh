#!/usr/bin/env bash
# The git engine against the git command line on the 10,000-page bench site: builds the site
# with quolmctl, then runs build-release/bench/deployment_bench on its build directory (first
# deployment and one-file-changed deployment to a bare repository over file://, side by side).
#
#   bench/deploy_git.sh                  pages=10000, Release build in build-release
#   PAGES=1000 bench/deploy_git.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_DIR:-$ROOT/build-release}
PAGES=${PAGES:-10000}
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOLM_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target quolmctl deployment_bench
python3 "$ROOT/bench/sites/generate" --pages "$PAGES" "$SCRATCH/site" >/dev/null
(cd "$SCRATCH/site/quolm" && "$BUILD/quolmctl" build --id bench >/dev/null)
QUOLM_BENCH_DEPLOY_ROOT="$SCRATCH/site/quolm/builds/bench" "$BUILD/bench/deployment_bench"
