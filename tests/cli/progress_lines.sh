#!/bin/sh
# progress_lines.sh WORKDIR PROGRAM MODULE INPUT
#
# `--progress lines` as a farm log reads it: one line per finished frame with
# a UTC time stamp, the frame, done/total and the percent, then a summary; and
# the same run with --progress none prints nothing.
set -u
workdir=$1 program=$2 module=$3 input=$4
rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
fail() { echo "$*"; cat stderr.txt; exit 1; }

"$program" render "$input" -o 'out.####.png' --frames 3-6 --frames-in-flight 2 --module "$module" \
  --progress lines 2>stderr.txt || fail "the render failed"
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z'
[ "$(wc -l <stderr.txt)" -eq 5 ] || fail "expected 4 frame lines and a summary"
for n in 1 2 3 4; do
  percent=$(( n * 25 )).0
  sed -n "${n}p" stderr.txt | grep -Eq "^$stamp frame [3-6] done: $n/4 frames, $percent%\$" \
    || fail "line $n is not frame N done: $n/4 frames, $percent%"
done
# Each frame is named once.
[ "$(sed -n '1,4p' stderr.txt | cut -d' ' -f3 | sort -u | tr '\n' ' ')" = "3 4 5 6 " ] || fail "frames 3-6 not each named"
size=$(cat out.0003.png out.0004.png out.0005.png out.0006.png | wc -c)
sed -n 5p stderr.txt | grep -Eq "^$stamp 4 frames in [0-9]+\.[0-9]{2} s, [0-9.]+ fps, [0-9.]+ (B|KiB|MiB) written\$" \
  || fail "the summary line is not 'STAMP 4 frames in T s, F fps, SIZE written'"
case $(sed -n 5p stderr.txt) in
  *" $size B written") ;;
  *" B written") fail "the summary's size is not the $size bytes written" ;;
esac

"$program" render "$input" -o 'quiet.####.png' --frames 1-2 --module "$module" --progress none 2>stderr.txt \
  || fail "the quiet render failed"
[ ! -s stderr.txt ] || fail "--progress none printed something"
echo ok
