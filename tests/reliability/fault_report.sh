#!/bin/sh
# fault_report.sh WORKDIR PROGRAM MODULE
# Renders with a host service failing (VANTORELLE_FAULT, the reference
# host's fault plan) and checks, for each case, that the renderer exits 1,
# names a failing frame (every frame of 3-5 fails) and the code in its message, and leaves neither the
# output nor a temporary file behind.
set -u
workdir=$1 program=$2 module=$3
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
failed=0
# plan | options | the code the message must name
while IFS='|' read -r plan options code; do
  [ -n "$plan" ] || continue
  rm -rf out && mkdir out
  # shellcheck disable=SC2086
  VANTORELLE_FAULT=$plan "$program" render -o out/frame.####.png --frames 3-5 $options \
    --module "$module" --progress none 2>stderr.txt
  status=$?
  [ "$status" = 1 ] || { echo "$plan: exit $status, expected 1"; failed=1; }
  grep -Eq "frame [345]: .*error code $code\b" stderr.txt || { echo "$plan: message does not name a frame and code $code:"; cat stderr.txt; failed=1; }
  [ -z "$(ls -A out)" ] || { echo "$plan: files left behind:"; ls -A out; failed=1; }
done <<'CASES'
param:1:7|--amount1 40|7
param:8:-3|--amount1 40 --quality draft|-3
layer:2:512|--amount1 40|512
suite:2|--amount1 40 --depth 16|516
alloc:1|--amount1 40 --quality high|4
copy:1:9|--amount1 0 --amount2 0|9
CASES
exit $failed
