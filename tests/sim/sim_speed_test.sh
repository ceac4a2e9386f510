#!/usr/bin/env bash
# Tests of tools/sim-speed's report on stub programs: a dosing-sim that logs
# how it was called (and, run with --until 0s, ends with the status of
# expectations not checked, as the real one does), and a valgrind that
# reports a fixed count of instructions. What is checked holds whatever the
# clock reads: the rows and their order, the runs each figure is made of, the
# arithmetic of each figure against the times printed beside it, the exact
# instruction figures, and that a failing run stops the report.
#
#   tests/sim/sim_speed_test.sh   (ctest runs it)
set -uo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # check DESCRIPTION COMMAND...
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $description"
  fi
}

# stub NAME: a dosing-sim that appends its arguments, one run a line, to
# NAME.log. STUB_FAIL: a word whose presence in the arguments fails the run.
stub() {
  cat >"$work/$1" <<EOF
#!/usr/bin/env bash
echo "\$*" >>"$work/$1.log"
if [[ -n \${STUB_FAIL:-} && " \$* " == *" \$STUB_FAIL "* ]]; then echo "stub: asked to fail" >&2; exit 1; fi
if [[ " \$* " == *" --until 0s "* ]]; then echo "expected pump high, not checked" >&2; exit 3; fi
# A run that simulates takes longer than its start-up, as a real one does; the
# checks below hold either way.
sleep 0.02
echo "Summary"
EOF
  chmod +x "$work/$1"
}
stub dosing-sim
stub before-sim
mkdir "$work/bin"
cat >"$work/bin/valgrind" <<'EOF'
#!/usr/bin/env bash
# Instructions: a million for a start-up run, 600 million for the first 300 s,
# 120 million for a whole run.
case " $* " in
  *" --until 0s "*) n=1000000 ;;
  *" --until 300s "*) n=600000000 ;;
  *) n=120000000 ;;
esac
echo "==1== Collected : $n" >&2
EOF
chmod +x "$work/bin/valgrind"
touch "$work/dosing.elf"

run_speed() {  # run_speed OUT ARGS...: tools/sim-speed on the stubs, the stubs' logs afresh; its status
  local out=$1
  shift
  rm -f "$work"/*.log
  PATH="$work/bin:$PATH" "$root/tools/sim-speed" --sim "$work/dosing-sim" --image "$work/dosing.elf" "$@" \
    >"$work/$out.out" 2>"$work/$out.err"
}

# figures_hold FILE VIRTUAL_SECONDS ROW_NUMBER COLUMN: the figures of one
# column of one speed row agree with the time and the start-up printed beside
# them, within the rounding of what is printed.
figures_hold() {
  awk -v v="$2" -v row="$3" -v col="$4" '
    /^times real time/ { table = 1; next }
    table && ++n == row {
      line = $0
      for (c = 1; c <= col; ++c) {
        if (!match(line, /[0-9.]+x \( *[0-9.]+ s\)/)) exit 1
        whole = substr(line, RSTART, RLENGTH)
        line = substr(line, RSTART + RLENGTH)
      }
      split(whole, p, /x \( *| s\)/)
      ratio = p[1]; w = p[2]
      if (!match(line, /sim alone +([0-9.]+x|n\/a) +\(start-up +[0-9.]+ ms off\)/)) exit 1
      alone = substr(line, RSTART, RLENGTH)
      gsub(/sim alone +|\(start-up +| ms off\)|x/, " ", alone)
      split(alone, q, " ")
      s = q[2] / 1000
      # w and s as printed are within half a unit of their last digit.
      lo = w - 0.0005; hi = w + 0.0005
      if (ratio + 0.5 < v / hi || ratio - 0.5 > v / lo) exit 1
      if (q[1] == "n/a") exit !(lo <= s + 0.000005)
      if (hi - (s - 0.000005) <= 0) exit 1
      a = q[1] + 0
      exit !(a + 0.5 >= v / (hi - (s - 0.000005)) && (lo - (s + 0.000005) <= 0 || a - 0.5 <= v / (lo - (s + 0.000005))))
    }
    END { if (n < row) exit 1 }' "$1"
}

# The report without --before: its rows, in order.
run_speed plain
check "the report runs" test $? -eq 0
rows=$(cut -c1-24 "$work/plain.out" | sed 's/ *$//' | tail -n +2 | paste -sd '|')
check "rows: the start-up's first, then the speeds" test "$rows" = \
  "start-up (--until 0s)|default scenario|  board image|times real time|default scenario|  with --vcd|  board image|hundred dosing cycles|  with --vcd|  board image"
check "the load average heads it" grep -q '^load average: [0-9.]* [0-9.]* [0-9.]*, [0-9]* processors$' "$work/plain.out"
check "start-up rows in milliseconds" test "$(grep -cE '^(default scenario|  board image) +[0-9]+\.[0-9]{2} ms$' "$work/plain.out")" -eq 2
check "nothing on stderr" test ! -s "$work/plain.err"

# Each figure against the times beside it.
virtual=(60 60 60 5001 5001 5001)
for row in 1 2 3 4 5 6; do
  check "speed row $row: the ratio and the simulation alone agree with the times" \
    figures_hold "$work/plain.out" "${virtual[row - 1]}" "$row" 1
done

# The runs behind the figures: every run --fast --view none; each row's
# start-up is its own arguments with --until 0s; the start-up alone best of
# ten, the whole run best of three (and one run first that must succeed).
log=$work/dosing-sim.log
count() { grep -cxF -- "$1" "$log"; }
vcd_args=$(grep -m1 -- '--vcd' "$log" | sed 's/.*--vcd \([^ ]*\).*/\1/')
hundred="--scenario sim/scenarios/hundred_cycles.scn"
image="--image $work/dosing.elf"
check "every run is fast and without a view" test "$(grep -vc '^--fast --view none' "$log")" -eq 0
check "start-up of the default scenario: its row's and the default row's" \
  test "$(count "--fast --view none --until 0s")" -eq $((1 + 10 + 10))
check "start-up with the board image: its row's and the image row's" \
  test "$(count "--fast --view none $image --until 0s")" -eq $((1 + 10 + 10))
check "the default scenario: a check and three" test "$(count "--fast --view none")" -eq 4
check "the hundred cycles with a VCD, start-up subtracted with a VCD too" \
  test "$(count "--fast --view none $hundred --vcd $vcd_args --until 0s")" -eq 10
check "the hundred cycles on the image" test "$(count "--fast --view none $hundred $image")" -eq 4

# --before: a column of the other program beside, each figure its own.
run_speed before --before "$work/before-sim"
check "the report with --before runs" test $? -eq 0
check "the other program is named" grep -q "before: $work/before-sim" "$work/before.out"
check "both programs ran the same runs" cmp -s <(sort "$work/dosing-sim.log") <(sort "$work/before-sim.log")
for row in 1 4; do
  check "--before row $row: the earlier column's figures hold" figures_hold "$work/before.out" "${virtual[row - 1]}" "$row" 1
  check "--before row $row: the later column's figures hold" figures_hold "$work/before.out" "${virtual[row - 1]}" "$row" 2
done
check "start-up rows with --before: two figures each" \
  test "$(grep -cE '^(default scenario|  board image) +[0-9]+\.[0-9]{2} ms +[0-9]+\.[0-9]{2} ms$' "$work/before.out")" -eq 2

# --callgrind: instructions as the stub counts them, the start-up's own, per
# simulated second over the whole default run or the first 300 s.
run_speed callgrind --callgrind
check "the report with --callgrind runs" test $? -eq 0
check "start-up instructions" test "$(grep -c ' ms   1.00M instr$' "$work/callgrind.out")" -eq 2
check "default scenario: 120 M over 60 s" grep -qE '^default scenario +[0-9]+x \( *[0-9.]+ s\)   2.00M instr/sim s  sim alone' "$work/callgrind.out"
check "hundred cycles: 600 M over the first 300 s" grep -qE '^hundred dosing cycles +[0-9]+x \( *[0-9.]+ s\)   2.00M instr/sim s' "$work/callgrind.out"
check "no instructions for the board image" test "$(grep -c '  board image.*instr/sim' "$work/callgrind.out")" -eq 0
check "speed row 1 with --callgrind: figures hold" figures_hold "$work/callgrind.out" 60 1 1

# A run that fails stops the report there, naming it; a start-up run may end
# with its own status, a whole run may not.
STUB_FAIL=--vcd run_speed failing
check "a failing run fails the report" test $? -ne 0
check "the failing run is named" grep -q "failed with status 1" "$work/failing.err"
check "the report stops before the failing row" grep -q '^default scenario .*sim alone' <(tail -1 "$work/failing.out")
check "the run's own messages are passed on" grep -q "stub: asked to fail" "$work/failing.err"

echo "$passed passed, $failed failed"
((failed == 0))
