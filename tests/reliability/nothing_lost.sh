#!/bin/sh
# nothing_lost.sh SIGNAL WORKDIR PROGRAM MODULE
# Renders a large image over an existing file of the same name and sends
# SIGNAL (KILL or INT) while the new image is being written, that is once
# the writer's temporary file beside the target holds its first bytes. Then checks:
# the previous file is intact byte for byte, nothing else carries the
# target's name; on INT also exit 130 and no temporary left behind.
set -u
signal=$1 workdir=$2 program=$3 module=$4
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2

# The previous version of the output, and a large input (float, 12 Mpixel)
# whose output takes a while to write.
"$program" render -o out.exr --amount1 10 --depth float --module "$module" --progress none || exit 2
cp out.exr previous.exr
oiiotool --pattern checker:width=16:height=16 4000x3000 4 -d float -o big.exr || exit 2

"$program" render big.exr -o out.exr --amount1 40 --amount2 -30 --quality draft --depth float \
  --module "$module" --progress none 2>stderr.txt &
pid=$!
tries=0
writing() { [ -n "$(find . -maxdepth 1 -name '.out.exr.*.tmp*' -size +0c)" ]; }
while ! writing && [ $tries -lt 6000 ]; do
  kill -0 $pid 2>/dev/null || break
  sleep 0.01
  tries=$((tries + 1))
done
if ! writing; then
  echo "the writer's temporary file never got its first bytes"; ls -A; cat stderr.txt; kill -KILL $pid 2>/dev/null; exit 1
fi
kill -"$signal" $pid
wait $pid
code=$?

failed=0
cmp -s out.exr previous.exr || { echo "out.exr is not the previous file any more"; failed=1; }
extra=$(ls -A | grep -v -e '^out\.exr$' -e '^previous\.exr$' -e '^big\.exr$' -e '^stderr\.txt$' -e '^\.out\.exr\..*\.tmp\.exr$')
[ -z "$extra" ] || { echo "unexpected files:"; echo "$extra"; failed=1; }
case $signal in
  KILL)
    [ "$code" = 137 ] || { echo "exit code $code, expected 137 (killed)"; failed=1; }
    ;;
  INT)
    [ "$code" = 130 ] || { echo "exit code $code, expected 130"; cat stderr.txt; failed=1; }
    if ls -A | grep -q '\.tmp'; then echo "temporary file left after Ctrl-C:"; ls -A; failed=1; fi
    ;;
esac
exit $failed
