#!/usr/bin/env bash
# Runs every fuzz target for FUZZ_SECONDS on a copy of its seed corpus (so
# the repository's corpus stays as committed) and fails on the first crash,
# leak or sanitizer report. A single allocation above 2200 MB counts as a
# failure (unbounded allocation). Usage: fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
# Third-party leaks our code cannot free (see the file).
export LSAN_OPTIONS="suppressions=$here/../tests/reliability/lsan.supp:print_suppressions=0"
status=0
for target in fuzz_flow fuzz_command fuzz_args fuzz_image_load fuzz_movie_load fuzz_request; do
  program=$build/bin/$target
  [ -x "$program" ] || { echo "== $target: not built"; continue; }
  work=$build/run/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -r "$here/corpus/$target/." "$work/corpus/" 2>/dev/null || true
  echo "== $target: ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=2200 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    echo "== $target: FAILED (artifacts in $work/artifacts)"
    status=1
    continue
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$work/log" | tr '\n' ' '
  echo
done
exit $status
