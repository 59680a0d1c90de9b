#!/bin/sh
# movie_interrupt.sh WORKDIR PROGRAM MODULE
# Starts a long render into a movie over an earlier file of that name, waits
# until its temporary is being written, sends SIGINT and checks: exit 130,
# the earlier file as it was, and no temporary left.
set -u
workdir=$1 program=$2 module=$3
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
echo "earlier" >out.mov
"$program" render -o out.mov --amount1 40 --frames 1-2000 --downsample 4 --module "$module" --progress none \
  2>stderr.txt &
pid=$!
tries=0
while ! ls -A | grep -q 'tmp' && [ $tries -lt 600 ]; do sleep 0.1; tries=$((tries + 1)); done
sleep 0.5
kill -INT $pid
wait $pid
code=$?
failed=0
[ "$code" = 130 ] || { echo "exit code $code, expected 130"; cat stderr.txt; failed=1; }
[ "$(cat out.mov)" = "earlier" ] || { echo "the earlier out.mov was changed"; failed=1; }
if ls -A | grep -q tmp; then echo "temporary files left:"; ls -A; failed=1; fi
exit $failed
