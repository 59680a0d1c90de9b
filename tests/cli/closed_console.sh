#!/bin/sh
# closed_console.sh WORKDIR PROGRAM MODULE PREVIEW_PROGRAM
# The console carries only messages: a standard error that cannot be written
# (a pipe whose reader has gone, a full device) neither stops a render nor
# crashes the program, and leaves no temporary file. Each case renders four
# frames with a line per frame, or fails on a missing input with exit 1; a
# usage error of any command, through either program that takes it, exits 2.
set -u
workdir=$1 program=$2 module=$3 preview_program=$4
failed=0
run_case() {  # NAME EXPECTED_CODE FRAMES -- how the program is run
  name=$1 expected=$2 frames=$3
  shift 3
  rm -rf "$workdir/$name" && mkdir -p "$workdir/$name" && cd "$workdir/$name" || exit 2
  code=$("$@")
  [ "$code" = "$expected" ] || { echo "$name: exit code $code, expected $expected"; failed=1; }
  written=$(ls o.*.png 2>/dev/null | wc -l)
  [ "$written" = "$frames" ] || { echo "$name: $written frames written, expected $frames"; failed=1; }
  if ls -A | grep -q tmp; then echo "$name: temporary files left:"; ls -A; failed=1; fi
}
render() {
  timeout -k 5 120 "$program" render -o "o.####.png" --frames 1-4 --progress lines --stats \
    --module "$module" "$@"
}
# The reader of the pipe ends before the first line: every write finds it gone.
reader_gone() { { { render; echo $? >&3; } 2>&1 >/dev/null | true; } 3>&1; }
full_device() { render 2>/dev/full; echo $?; }
failure_on_full_device() { render missing.png 2>/dev/full; echo $?; }
run_case reader_gone 0 4 reader_gone
run_case full_device 0 4 full_device
run_case failure_on_full_device 1 0 failure_on_full_device
usage_on_full_device() { timeout -k 5 60 "$@" --bogus 2>/dev/full; echo $?; }
run_case render_usage_on_full_device 2 0 usage_on_full_device "$program" render
run_case preview_usage_on_full_device 2 0 usage_on_full_device "$program" preview
run_case preview_program_usage_on_full_device 2 0 usage_on_full_device "$preview_program"
exit $failed
