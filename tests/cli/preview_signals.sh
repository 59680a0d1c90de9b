#!/bin/sh
# preview_signals.sh WORKDIR PROGRAM MODULE INPUT
# The preview of an image file (reading it starts the image library's
# threads) stops cleanly, exit 0, on each stop signal: INT, TERM, HUP, QUIT.
set -u
workdir=$1 program=$2 module=$3 input=$4
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
failed=0
for signal in INT TERM HUP QUIT; do
  # Emptied here, not only by the redirection below: that happens in the
  # child, and until then the wait would read the previous round's line.
  : >out.txt
  "$program" preview "$input" --module "$module" >out.txt 2>err.txt &
  pid=$!
  tries=0
  while ! grep -q "Preview of" out.txt && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
  grep -q "Preview of" out.txt || { echo "$signal: the preview did not start"; cat err.txt; kill -KILL $pid; exit 1; }
  kill -"$signal" $pid
  # A lost signal must fail the test, not hang it.
  tries=0
  while kill -0 $pid 2>/dev/null && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  if kill -0 $pid 2>/dev/null; then
    echo "$signal: the preview is still running 10 s later"; kill -KILL $pid; failed=1
  fi
  wait $pid
  code=$?
  [ "$code" = 0 ] || { echo "$signal: exit code $code, expected 0"; cat err.txt; failed=1; }
done
exit $failed
