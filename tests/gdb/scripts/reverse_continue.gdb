# reverse-continue returns to the previous hit of a breakpoint: the tick
# before, and the display's start, seconds and checkpoints back; before the
# first hit the history begins.
# sim-args: --gdb-wait --scenario SCENARIO --until 6s
# expect: ^hit with uwTick 2
# expect: ^back at the hit before: uwTick 1
# expect: ^back at the hit before: uwTick 0
# expect: No more reverse-execution history
# expect: ^ran from 0\.00[0-9]+s: stopped at 3\.0[0-9]+s
# expect: Breakpoint 2, Nex_Init
# expect: ^virtual time 0\.00[0-9]+s
set pagination off
set confirm off
break SysTick_Handler
continue
continue
continue
printf "hit with uwTick %d\n", uwTick
reverse-continue
printf "back at the hit before: uwTick %d\n", uwTick
reverse-continue
printf "back at the hit before: uwTick %d\n", uwTick
reverse-continue
delete
break Nex_Init
monitor run 3s
flushregs
reverse-continue
monitor time
delete
detach
