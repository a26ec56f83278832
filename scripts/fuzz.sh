#!/usr/bin/env bash
# scripts/fuzz.sh BUILD_DIR SECONDS: runs every fuzz target of BUILD_DIR for SECONDS from its
# seeds in fuzz/corpus/NAME; any crash, hang or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/${name#fuzz_}" ] && cp -r "fuzz/corpus/${name#fuzz_}/." "$corpus/"
  echo "-- $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       "$corpus" >"$build/$name.log" 2>&1; then
    tail -n 60 "$build/$name.log"
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
