#!/bin/sh
# nothing_lost.sh SIGNAL WORKDIR PROGRAM MODULE
# Renders a large image over an existing file of the same name and sends
# SIGNAL (KILL, INT, TERM, HUP, QUIT or XCPU; NOHUP is HUP to a program
# started with HUP ignored, as nohup starts it) while the new image is being
# written, that is once the writer's temporary file beside the target holds
# its first bytes. Then checks:
# - KILL: the previous file is intact byte for byte, exit 137; the
#   temporary stays (nothing can remove it), and the next render to the same
#   name removes it, but not the temporary of a process that still runs;
# - INT, TERM, HUP, QUIT, XCPU: the previous file is intact, exit 128 + the
#   signal's number, no temporary left;
# - NOHUP: the signal changes nothing, the new image replaces the old.
set -u
signal=$1 workdir=$2 program=$3 module=$4
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2

# The previous version of the output, and a large input (float, 12 Mpixel)
# whose output takes a while to write.
"$program" render -o out.exr --amount1 10 --depth float --module "$module" --progress none || exit 2
cp out.exr previous.exr
oiiotool --pattern checker:width=16:height=16 4000x3000 4 -d float -o big.exr || exit 2

sent=$signal
render_big() {  # exec: the background job's number is the program's
  exec "$program" render big.exr -o out.exr --amount1 40 --amount2 -30 --quality draft --depth float \
    --module "$module" --progress none 2>stderr.txt
}
if [ "$signal" = NOHUP ]; then
  sent=HUP
  (trap '' HUP; render_big) &
else
  render_big &
fi
pid=$!
tries=0
temporaries() { find . -maxdepth 1 -name '.out.exr.*.tmp*' "$@"; }
writing() { [ -n "$(temporaries -size +0c)" ]; }
while ! writing && [ $tries -lt 6000 ]; do
  kill -0 $pid 2>/dev/null || break
  sleep 0.01
  tries=$((tries + 1))
done
if ! writing; then
  echo "the writer's temporary file never got its first bytes"; ls -A; cat stderr.txt; kill -KILL $pid 2>/dev/null; exit 1
fi
kill -"$sent" $pid
wait $pid
code=$?

failed=0
extra=$(ls -A | grep -v -e '^out\.exr$' -e '^previous\.exr$' -e '^big\.exr$' -e '^stderr\.txt$' -e '^\.out\.exr\..*\.tmp\.exr$')
[ -z "$extra" ] || { echo "unexpected files:"; echo "$extra"; failed=1; }
case $signal in
  KILL)
    cmp -s out.exr previous.exr || { echo "out.exr is not the previous file any more"; failed=1; }
    [ "$code" = 137 ] || { echo "exit code $code, expected 137 (killed)"; failed=1; }
    left=$(temporaries)
    [ -n "$left" ] || { echo "a killed writer left no temporary: nothing to clear"; failed=1; }
    # The temporary of a writer still running (this shell's number) stays.
    running=".out.exr.$$-0.tmp.exr"
    echo "a write in progress" >"$running"
    "$program" render -o out.exr --amount1 20 --depth float --module "$module" --progress none \
      || { echo "the render after the kill failed"; failed=1; }
    for f in $left; do
      [ ! -e "$f" ] || { echo "the killed writer's temporary $f is still there after a new render"; failed=1; }
    done
    [ -e "$running" ] || { echo "the temporary of a running writer was removed"; failed=1; }
    ;;
  NOHUP)
    [ "$code" = 0 ] || { echo "exit code $code, expected 0: HUP was ignored at the start"; cat stderr.txt; failed=1; }
    cmp -s out.exr previous.exr && { echo "out.exr is still the previous file"; failed=1; }
    [ -z "$(temporaries)" ] || { echo "temporary file left:"; ls -A; failed=1; }
    ;;
  *)
    cmp -s out.exr previous.exr || { echo "out.exr is not the previous file any more"; failed=1; }
    case $signal in
      HUP) number=1 ;; INT) number=2 ;; QUIT) number=3 ;; TERM) number=15 ;; XCPU) number=24 ;; *) number=0 ;;
    esac
    expected=$((128 + number))
    [ "$code" = "$expected" ] || { echo "exit code $code, expected $expected"; cat stderr.txt; failed=1; }
    [ -z "$(temporaries)" ] || { echo "temporary file left after SIG$signal:"; ls -A; failed=1; }
    ;;
esac
exit $failed
