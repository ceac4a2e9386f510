#!/usr/bin/env bash
# One gdb batch test: dosing-sim with the board image and --gdb 0 (a free
# port of 127.0.0.1, which it prints), gdb-multiarch running SCRIPT against it,
# then gdb's output and dosing-sim's checked as the script's header says:
#
#   # sim-args: OPTIONS...    dosing-sim's options besides --image and --gdb
#   # expect: REGEX           a line of gdb's output, after the line the one before matched
#   # sim-expect: REGEX       a line of dosing-sim's output (stdout and stderr), likewise
#   # status: N               dosing-sim's exit status (default 0)
#   # same-trace              the trace equals that of the same run without gdb
#
# dosing-sim is stopped by this test (SIGTERM) if it has not ended once gdb has.
#
#   run_gdb_script.sh DOSING_SIM IMAGE SCRIPT
set -uo pipefail
sim=$1 image=$2 script=$3
name=$(basename "$script" .gdb)
dir=${TEST_TMPDIR:-${TMPDIR:-/tmp}}/gdb-$name
rm -rf "$dir" && mkdir -p "$dir"

header() { sed -n "s/^# $1: \{0,1\}//p" "$script"; }
# SCENARIO in the options names the scenario beside this script.
read -r -a args <<<"$(header sim-args | sed -e "s|SCENARIO_EXPECT|$(dirname "$0")/dosing_expect.scn|" -e "s|SCENARIO|$(dirname "$0")/dosing.scn|")"
want_status=$(header status)
want_status=${want_status:-0}
trace_args=()
if grep -q '^# same-trace' "$script"; then trace_args=(--trace "$dir/gdb.jsonl"); fi

"$sim" --image "$image" --gdb 0 --view none "${args[@]}" "${trace_args[@]}" >"$dir/sim.out" 2>&1 &
pid=$!
stop_sim() { kill -0 "$pid" 2>/dev/null && kill -TERM "$pid" 2>/dev/null; }
trap stop_sim EXIT
port=""
for _ in $(seq 400); do
  port=$(sed -n 's/.*gdb server on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/sim.out" | head -1)
  [[ -n $port ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -z $port ]]; then
  echo "dosing-sim did not start its gdb server:"; cat "$dir/sim.out"; exit 1
fi

gdb-multiarch -q -nx -batch "$image" -ex "target remote 127.0.0.1:$port" -x "$script" >"$dir/gdb.out" 2>&1
gdb_status=$?
# The run goes on to its end after a detach; stopped here if it does not.
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
stop_sim
wait "$pid"
status=$?
trap - EXIT

failed=0
check() {  # check FILE WHAT: every `# WHAT: REGEX` of the script matches a line of FILE, in order
  local file=$1 what=$2 from=1 regex n
  while IFS= read -r regex; do
    n=$(tail -n +"$from" "$file" | grep -n -E -m1 -- "$regex" | cut -d: -f1)
    if [[ -z $n ]]; then
      echo "FAILED: no line of $what's output (from line $from) matches: $regex"
      failed=1
      return
    fi
    from=$((from + n))
  done < <(header "$what-expect" 2>/dev/null; [[ $what == gdb ]] && header expect)
}
check "$dir/gdb.out" gdb
check "$dir/sim.out" sim
if [[ $status != "$want_status" ]]; then
  echo "FAILED: dosing-sim ended with status $status, not $want_status"
  failed=1
fi
if [[ ${#trace_args[@]} -gt 0 ]]; then
  plain=()
  for a in "${args[@]}"; do [[ $a == --gdb-wait ]] || plain+=("$a"); done
  "$sim" --image "$image" --view none "${plain[@]}" --trace "$dir/plain.jsonl" >/dev/null 2>&1
  if ! cmp -s <(tail -n +2 "$dir/gdb.jsonl") <(tail -n +2 "$dir/plain.jsonl"); then
    echo "FAILED: the trace differs from that of the run without gdb (after its first record):"
    diff <(tail -n +2 "$dir/gdb.jsonl") <(tail -n +2 "$dir/plain.jsonl") | head -10
    failed=1
  fi
fi
if [[ $failed != 0 ]]; then
  echo "---- gdb (status $gdb_status)"; cat "$dir/gdb.out"
  echo "---- dosing-sim (status $status)"; cat "$dir/sim.out"
  exit 1
fi
echo "passed: $name"
