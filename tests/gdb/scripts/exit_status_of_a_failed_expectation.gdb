# The run ends with an expectation failed (nobody presses the key): gdb hears
# the exit status dosing-sim ends with, not a normal exit.
# sim-args: --gdb-wait --scenario SCENARIO_EXPECT --until 3s
# status: 3
# expect: ^\[Inferior 1 \(Remote target\) exited with code 03\]
# sim-expect: expected pump high, was low at 1\.100000s
set pagination off
set confirm off
continue
