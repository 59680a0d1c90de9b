#!/bin/sh
# expect.sh WORKDIR EXIT_CODE MESSAGE_REGEX [--limit-kb N] [--previous FILE NAME] -- PROGRAM ARGS...
#
# Runs PROGRAM in a fresh WORKDIR and checks that it exits with EXIT_CODE,
# that standard error matches MESSAGE_REGEX (extended regular expression),
# and that WORKDIR holds exactly what it held before: nothing created,
# nothing damaged. --previous copies FILE in first as NAME, an earlier
# output that must survive; --limit-kb caps file sizes, as a full disk would.
# A program that hangs is stopped after a minute, and the case fails.
set -u
workdir=$1 expected=$2 regex=$3
shift 3
limit="" previous="" previous_name=""
while [ "$1" != "--" ]; do
  case $1 in
    --limit-kb) limit=$2; shift 2 ;;
    --previous) previous=$2; previous_name=$3; shift 3 ;;
    *) echo "expect.sh: unknown option $1"; exit 2 ;;
  esac
done
shift

rm -rf "$workdir" && mkdir -p "$workdir" && cd "$workdir" || exit 2
[ -n "$previous" ] && cp "$previous" "$previous_name"
before=$(ls -A | sort; cat ./* 2>/dev/null | cksum)

if [ -n "$limit" ]; then
  # ulimit -f counts 512-byte blocks in POSIX sh, 1024 in bash: ask in KiB via bash.
  bash -c "ulimit -f $limit; exec \"\$@\"" sh timeout -k 10 60 "$@" >stdout.txt 2>stderr.txt
else
  timeout -k 10 60 "$@" >stdout.txt 2>stderr.txt
fi
code=$?
stderr=$(cat stderr.txt)
rm -f stdout.txt stderr.txt
after=$(ls -A | sort; cat ./* 2>/dev/null | cksum)

failed=0
if [ "$code" != "$expected" ]; then
  echo "exit code $code, expected $expected"; failed=1
fi
if ! printf '%s\n' "$stderr" | grep -Eq -- "$regex"; then
  echo "standard error does not match: $regex"; failed=1
fi
if ! printf '%s\n' "$stderr" | grep -q '^vantorelle: error: '; then
  echo "no 'vantorelle: error:' line"; failed=1
fi
if [ "$before" != "$after" ]; then
  echo "the folder changed:"; ls -lA; failed=1
fi
[ $failed = 1 ] && { echo "--- standard error:"; printf '%s\n' "$stderr"; }
exit $failed
