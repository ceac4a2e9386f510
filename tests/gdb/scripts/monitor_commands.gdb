# The monitor commands: time, plant, key, level, break-on a line and an
# expectation, run, inject, reset, help, and a word that is none.
# sim-args: --gdb-wait --scenario SCENARIO_EXPECT --until 10s
# status: 3
# expect: ^virtual time 0\.000000s, 0 instructions executed
# expect: ^tank 0\.000 l \(the level lines read 0\), key released
# expect: ^key press at 0\.000000s
# expect: ^break-on: pump lamp
# expect: ^dosing-sim: pump went high at 0\.2
# expect: ^tank 0\.000 l .*key pressed
# expect: ^lines: .* key=0 pump=1
# expect: ^plant level 30 at
# expect: ^the plant acts on: pump on
# expect: ^break-on: expect
# expect: ^key release at
# expect: ^dosing-sim: .*expected pump high, was low at 1\.100000s
# expect: ^running to 1\.6[0-9]+s of virtual time
# expect: ^ran from 1\.1[0-9]+s: stopped at 1\.6[0-9]+s
# expect: ^inject hang at 
# expect: ^system reset: stopped at .*PC 0x0800
# expect: ^pc .*Reset_Handler
# expect: ^monitor commands of dosing-sim
# expect: ^unknown monitor command 'frobnicate'
# sim-expect: reset at 1\.6[0-9]*s: software
set pagination off
set confirm off
monitor time
monitor plant
monitor key press
monitor break-on pump
monitor break-on lamp
continue
monitor break-on pump off
monitor break-on lamp off
monitor plant
monitor level 30
monitor plant
monitor break-on expect
monitor key release
continue
monitor break-on expect off
monitor run 500ms
monitor inject hang at main
monitor reset
flushregs
info registers pc
monitor help
monitor frobnicate
detach
