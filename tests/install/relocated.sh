#!/bin/bash
# `cmake --install` to a prefix, the prefix moved elsewhere, then the README's
# examples run from another folder with the installed programs only: a clean
# environment, the build's bin/ not on PATH, Python pointed at the moved
# prefix alone; and no installed file names the build tree or the prefix
# it was installed to.
#   relocated.sh BUILD_DIR WORK_DIR MAKE_TEST_CLIP
set -uo pipefail
build=$(realpath "$1") work=$2 make_clip=$(realpath "$3")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" && work=$(realpath "$work")
first=$work/first-prefix moved=$work/elsewhere/opt/vantorelle
cmake --install "$build" --prefix "$first" >"$work/install.log" || { cat "$work/install.log" >&2; exit 1; }
mkdir -p "$(dirname "$moved")" && mv "$first" "$moved"

for name in vantorelle vantorelle-preview; do [ -x "$moved/bin/$name" ] || fail "bin/$name is not installed"; done
for f in lib/vantorelle/vantorelle-images lib/vantorelle/libqvvantorelle.so share/man/man1/vantorelle.1 \
         share/bash-completion/completions/vantorelle share/doc/vantorelle/README.md \
         share/doc/vantorelle/cli/README.md; do
  [ -f "$moved/$f" ] || fail "$f is not installed"
done
site=$(echo "$moved"/lib/python3*/dist-packages)
[ -f "$site/vantorelle/__init__.py" ] || fail "the Python package is not installed"
windows_module=$(sed -n 's/^VANT_WINDOWS_MODULE:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -f "$windows_module" ]; then
  [ -f "$moved/share/vantorelle/windows/QVVantorelle.dll" ] || fail "the Windows module is not installed"
  [ -f "$moved/share/vantorelle/windows/README.txt" ] || fail "the Windows module's note is not installed"
fi
# The build tree, the source tree and the first prefix appear in no installed file.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
for path in "$build" "$source_dir" "$first"; do
  named=$(grep -rlaF -- "$path" "$moved")
  [ -z "$named" ] || fail "installed files name $path: $named"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# From another folder, in a clean environment: only the moved prefix's bin/ added to PATH.
mkdir -p "$work/run" && cd "$work/run" || exit 1
run() {  # run WHAT COMMAND...: the command as a user types it
  local what=$1; shift
  if ! env -i HOME="$work/run" LANG=C.UTF-8 PATH="$moved/bin:/usr/bin:/bin" "$@" >"$work/out.log" 2>&1; then
    fail "$what: $(tail -n 5 "$work/out.log")"
    return 1
  fi
}
py() { run "$1" env PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "${@:2}"; }

# The project's version and the revision of the source (or "unknown" outside a checkout).
run "--version" vantorelle --version && grep -qE "^vantorelle $version \(source revision [^ )]+\)$" "$work/out.log" ||
  fail "--version: $(cat "$work/out.log")"
run "info" vantorelle info && grep -qF "$moved/lib/vantorelle/libqvvantorelle.so" "$work/out.log" ||
  fail "info does not name the moved module: $(head -n 3 "$work/out.log")"
# A still (the test card, small), then the README's image example on it.
run "still" vantorelle render -o card.png --downsample 8 --amount1 40 --amount2 -30
run "image example" vantorelle render card.png -o warped.png --amount1 40 --knot1 60,34 --amount2 -30 --knot2 180,101
# A keyframed sequence: five frames of the card, then the README's shot over them.
run "sequence input" vantorelle render -o plate.####.exr --downsample 8 --frames 1-5
run "sequence" vantorelle render plate.####.exr -o out.####.exr --frames 1-5 \
    --key amount1@1=0 --key amount1@5=60 --key knot2@1=150,75 --key knot2@5=180,90
for f in 1 2 3 4 5; do [ -s "out.000$f.exr" ] || fail "sequence: out.000$f.exr is not written"; done
# A movie in and out.
"$make_clip" clip.mov --audio --timecode 01:00:00:00 >/dev/null || fail "make_test_clip"
run "movie" vantorelle render clip.mov -o out.mov --amount1 40 --knot1 32,24
run "movie frames" vantorelle render clip.mov --frames 2-4 -o out.####.png --amount1 40 --knot1 32,24
run "movie info" vantorelle info out.mov && grep -qE "frames +8" "$work/out.log" ||
  fail "info out.mov: $(head -n 3 "$work/out.log")"
# The preview's own program and the command answer.
run "preview" vantorelle-preview --help
run "vantorelle preview" vantorelle preview --help
[ ! -f "$moved/share/vantorelle/windows/QVVantorelle.dll" ] ||
  run "Windows module" vantorelle info "$moved/share/vantorelle/windows/QVVantorelle.dll"

# Python: the package of the moved prefix, its module beside it.
py "python" -c '
import numpy as np, vantorelle, sys
out = vantorelle.render(np.zeros((48, 64, 3), np.uint8) + 128, amount1=40, knot1=(32, 24), amount2=-30, knot2=(50, 40))
assert out.shape == (48, 64, 3) and out.dtype == np.uint8
assert vantorelle.info()["module"].startswith(sys.argv[1]), vantorelle.info()["module"]
print(vantorelle.__version__)' "$moved/"
grep -qx "$version" "$work/out.log" || fail "vantorelle.__version__ is not $version: $(cat "$work/out.log")"

# The farm: a loopback scheduler and one worker, the README's command on the sequence.
if [ -x /usr/bin/dask-scheduler ] && [ -x /usr/bin/dask-worker ]; then
  port=$((20000 + RANDOM % 20000))
  env -i HOME="$work/run" LANG=C.UTF-8 PATH=/usr/bin:/bin PYTHONPATH="$site" \
    /usr/bin/dask-scheduler --host 127.0.0.1 --port "$port" --dashboard-address :0 --no-show >"$work/scheduler.log" 2>&1 &
  scheduler=$!
  env -i HOME="$work/run" LANG=C.UTF-8 PATH=/usr/bin:/bin PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/dask-worker "tcp://127.0.0.1:$port" --nthreads 1 --no-dashboard --local-directory "$work/worker" \
    >"$work/worker.log" 2>&1 &
  worker=$!
  py "farm" -m vantorelle.farm --scheduler "tcp://127.0.0.1:$port" --chunk 2 \
    plate.####.exr -o farm.####.exr --frames 1-5 \
    --key amount1@1=0 --key amount1@5=60 --key knot2@1=150,75 --key knot2@5=180,90
  kill "$worker" "$scheduler" 2>/dev/null
  wait "$worker" "$scheduler" 2>/dev/null
  for f in 1 2 3 4 5; do
    # The same pixels (the files' histories differ: each names its own command).
    idiff -q "farm.000$f.exr" "out.000$f.exr" >/dev/null ||
      fail "farm: farm.000$f.exr is not the frame vantorelle render wrote"
  done
else
  echo "the farm is not checked: Debian's python3-distributed is not installed" >&2
fi

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "the moved prefix runs every example"
