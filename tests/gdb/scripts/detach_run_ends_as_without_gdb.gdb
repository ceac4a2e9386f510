# Stops, steps, goes back and forth, then detaches: the run goes on to its
# end, and its trace (written once, the forward run only) and its exit status
# are those of the run without gdb.
# sim-args: --gdb-wait --scenario SCENARIO --until 5s
# same-trace
# expect: Breakpoint 1, SysTick_Handler
# expect: No more reverse-execution history
# expect: ^\[Inferior 1 \(Remote target\) detached\]
# sim-expect: ^Summary at 5\.000000s
# sim-expect: pump on at 1\.018849s
set pagination off
set confirm off
break SysTick_Handler
continue
continue
continue
stepi
stepi
reverse-stepi
reverse-continue
reverse-continue
continue
delete
break pumpe
continue
reverse-continue
delete
monitor run 2s
detach
