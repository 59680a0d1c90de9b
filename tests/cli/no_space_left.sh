#!/bin/sh
# no_space_left.sh WORKDIR PROGRAM MODULE
#
# Renders onto a full file system: a 64 KiB tmpfs mounted over WORKDIR in a
# mount namespace of this test's own. The render must exit 1 saying that no
# space is left, keep the earlier output whole and leave no temporary file.
# Skipped (77) where the system allows no such mount.
set -u
workdir=$1 program=$2 module=$3
rm -rf "$workdir" && mkdir -p "$workdir" || exit 2
unshare -m true 2>/dev/null || { echo "no mount namespace allowed here: skipped"; exit 77; }
exec unshare -m sh -c '
  mount -t tmpfs -o size=64k vantorelle-full "$1" 2>/dev/null || { echo "cannot mount a tmpfs here: skipped"; exit 77; }
  cd "$1" || exit 2
  echo "the earlier output" >out.png
  "$2" render -o out.png --amount1 20 --depth 16 --module "$3" --progress none 2>"$1.stderr"
  code=$?
  stderr=$(cat "$1.stderr")
  failed=0
  [ "$code" = 1 ] || { echo "exit code $code, expected 1"; failed=1; }
  printf "%s\n" "$stderr" | grep -q "^vantorelle: error: cannot write .out.png.: no space left on the device$" ||
    { echo "standard error does not say that no space is left"; failed=1; }
  [ "$(ls -A)" = out.png ] || { echo "the folder holds more than out.png:"; ls -lA; failed=1; }
  [ "$(cat out.png)" = "the earlier output" ] || { echo "out.png changed"; failed=1; }
  [ $failed = 1 ] && { echo "--- standard error:"; printf "%s\n" "$stderr"; }
  exit $failed
' sh "$workdir" "$program" "$module"
