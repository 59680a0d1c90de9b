#!/bin/sh
# interrupt.sh WORKDIR PROGRAM MODULE
# Starts a long sequence render, waits until its first frame is written,
# sends SIGINT and checks: exit 130, no temporary file left, and every
# written frame a whole image (it reads back at full size).
set -u
workdir=$1 program=$2 module=$3
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
"$program" render -o "f.####.exr" --amount1 40 --amount2 -30 --depth float --frames 1-500 \
  --module "$module" --progress none 2>stderr.txt &
pid=$!
tries=0
while [ ! -e f.0001.exr ] && [ $tries -lt 600 ]; do sleep 0.1; tries=$((tries + 1)); done
kill -INT $pid
wait $pid
code=$?
failed=0
[ "$code" = 130 ] || { echo "exit code $code, expected 130"; failed=1; }
grep -q "interrupted" stderr.txt || { echo "no 'interrupted' message"; cat stderr.txt; failed=1; }
if ls -A | grep -q tmp; then echo "temporary files left:"; ls -A; failed=1; fi
written=$(ls f.*.exr 2>/dev/null | wc -l)
[ "$written" -ge 1 ] && [ "$written" -lt 500 ] || { echo "$written frames written"; failed=1; }
for f in f.*.exr; do
  "$program" render "$f" -o check.png --depth 8 --module "$module" --progress none \
    || { echo "$f does not read back"; failed=1; }
  rm -f check.png
done
exit $failed
