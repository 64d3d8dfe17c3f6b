#!/usr/bin/env bash
# Every test lane, as CI runs them (`make test`, from .ci/run): the set-up of
# all of them and the formatting check first, then two chains side by side,
# one for each of the machine's two cores, of about the same length:
#
#   test-host, test-sanitize, fuzz-ci,   builds and tests on this machine,
#   test-py314                           then the 3.14 lane in the sid root
#   wheels-ci                            the Debian roots, the sdist and the
#                                        six wheels
#
# The 3.14 lane uses the sid root that wheels-ci makes; the root's lock holds
# it back until the root is ready.
#
# The Python suite runs whole on this machine's Python and on the 3.9 and 3.14
# wheels; the 3.14 lane's own build (a newer compiler) runs the C++ tests and
# the Python tests that need no real terminal emulator and are not slow.
#
# Each lane writes build/lanes/LANE.log; a failed lane prints the end of its
# log, ends its chain, and fails the run once the other chain is done.
# Lane times go to build/lanes/times.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build/lanes
rm -rf "$logs"
mkdir -p "$logs"
times=$logs/times.txt
started=$SECONDS

note() { printf 'lanes: %-14s %s\n' "$1" "$2"; }

scripts/setup.sh test sanitize fuzz roots format
scripts/format.sh

lane() {  # lane NAME MAKE-ARGS...: one lane, through its make target
  local name=$1 start=$SECONDS
  shift
  note "$name" "started"
  if make -s --no-print-directory "$@" >"$logs/$name.log" 2>&1; then
    note "$name" "passed in $((SECONDS - start)) s" | tee -a "$times"
  else
    note "$name" "FAILED after $((SECONDS - start)) s; the end of $logs/$name.log:" | tee -a "$times"
    tail -n 150 "$logs/$name.log" | sed "s/^/  $name| /"
    return 1
  fi
}

# Job control puts each chain in a process group of its own, so that an
# interrupted run stops both chains whole.
set -m
{ lane test-host test-host && lane test-sanitize test-sanitize && lane fuzz-ci fuzz-ci &&
  lane test-py314 test-py314 PY314_ARGS='-m "not realterm and not slow"'; } &
local_chain=$!
{ lane wheels-ci wheels-ci; } &
roots_chain=$!
trap 'kill -- -$local_chain -$roots_chain 2>/dev/null; exit 130' INT TERM

status=0
wait "$local_chain" || status=1
wait "$roots_chain" || status=1
trap - INT TERM
note "all" "$( ((status == 0)) && echo passed || echo FAILED) in $((SECONDS - started)) s" | tee -a "$times"
exit "$status"
