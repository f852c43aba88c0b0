#!/usr/bin/env bash
# Bad input at scale: each case is a small website with one oversized part, built once by
# quolmctl under /usr/bin/time and a memory limit; prints the exit code, time, peak RSS and the
# last line of the output (the error, or the summary's total).
#
#   bench/hostile_scale.sh [quolmctl binary]     (default: build-release/quolmctl)
#
# Cases: one page of 50 MB of Markdown; a page with 100,000 tags; 100,000 pages in one
# directory; a data file of 200 MB (JSON) shown on a page.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BIN=${1:-$ROOT/build-release/quolmctl}
# ulimit -v for each build (KiB; unlimited by default): V8 reserves far more address space than
# it uses, so a tight limit fails builds that need highlighting for want of addresses alone.
LIMIT_KB=${LIMIT_KB:-unlimited}
SCRATCH=${SCRATCH:-$(mktemp -d "${TMPDIR:-/tmp}/quolm-hostile-scale.XXXXXX")}
mkdir -p "$SCRATCH"
[[ -x "$BIN" ]] || { echo "no binary at $BIN" >&2; exit 1; }

site() {
  local dir=$1
  mkdir -p "$dir/content" "$dir/layouts" "$dir/data"
  cat >"$dir/site.yaml" <<'EOF'
title: Hostile
description: One oversized part
base_url: https://example.com/
byline:
  name: Tester
config:
  tidy_mode: true
EOF
  echo '{"name": "t", "version": "1.0.0"}' >"$dir/theme.json"
  cat >"$dir/layouts/default.html" <<'EOF'
<!DOCTYPE html>
<html><head><title qm-apply>${ page.title, site.title }</title></head>
<body><div qm-apply>${ page.content, '' }</div>
<p qm-if="${ page.show }" qm-apply>${ data.big.items.length() }</p></body></html>
EOF
  printf -- '---\ntitle: Home\n---\nHome.\n' >"$dir/content/index.md"
}

run() {
  local name=$1 dir=$2
  local out="$SCRATCH/$name.log"
  local code=0
  (ulimit -v "$LIMIT_KB"; /usr/bin/time -f '%e %M' -o "$SCRATCH/time.txt" \
    timeout 600 "$BIN" build -c "$dir/site.yaml" --id out >"$out" 2>&1) || code=$?
  read -r secs rss < <(tail -1 "$SCRATCH/time.txt") || true
  printf '%-28s exit %-3s %7ss %8s MiB  %s\n' "$name" "$code" "$secs" "$((rss / 1024))" \
    "$(grep -v '^writing\|^copying\|^page .* loading$\|^data .* loading$' "$out" | grep -v '^$' |
      tail -1 | cut -c1-150)"
  rm -rf "$dir/builds"
}

python_gen() { python3 - "$@"; }

# One page of 50 MB: paragraphs, lists and code fences.
d="$SCRATCH/big-page"; site "$d"; mkdir -p "$d/content/big"
python_gen "$d/content/big/index.md" <<'EOF'
import sys
para = ("Plain words with *emphasis*, `code` and a [link](https://example.com/x) in a "
        "paragraph of a very long page. ") * 4 + "\n\n"
block = "- item one\n- item two\n\n```python\nprint('x')\n```\n\n"
with open(sys.argv[1], "w") as f:
    f.write("---\ntitle: Big\n---\n")
    size = 0
    while size < 50 * 1024 * 1024:
        f.write(para + block)
        size += len(para) + len(block)
EOF
run "one 50 MB page" "$d"

# A page with 100,000 tags.
d="$SCRATCH/many-tags"; site "$d"; mkdir -p "$d/content/tags-page"
python_gen "$d/content/tags-page/index.md" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    f.write("---\ntitle: Tags\ntags: [" + ", ".join("t%d" % i for i in range(100000)) + "]\n---\nx\n")
EOF
run "100,000 tags on a page" "$d"

# 100,000 pages in one directory (a page is a directory holding its index file).
d="$SCRATCH/flat-dir"; site "$d"; mkdir -p "$d/content/all"
python_gen "$d/content/all" <<'EOF'
import os, sys
for i in range(100000):
    os.mkdir(os.path.join(sys.argv[1], "p%06d" % i))
    with open(os.path.join(sys.argv[1], "p%06d" % i, "index.md"), "w") as f:
        f.write("---\ntitle: Page %d\n---\nText of page %d.\n" % (i, i))
EOF
run "100,000 pages in one dir" "$d"

# A data file of 200 MB, counted on a page.
d="$SCRATCH/big-data"; site "$d"
python_gen "$d/data/big.json" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    f.write('{"items": [')
    item = '{"id": %d, "name": "entry number %d", "tags": ["a", "b"], "score": 1.5}'
    size, i = 0, 0
    while size < 200 * 1024 * 1024:
        s = ("," if i else "") + item % (i, i)
        f.write(s)
        size += len(s)
        i += 1
    f.write("]}\n")
EOF
printf -- '---\ntitle: Data\nshow: true\n---\nData.\n' >"$d/content/index.md"
run "one 200 MB data file" "$d"

echo "(logs in $SCRATCH)"
