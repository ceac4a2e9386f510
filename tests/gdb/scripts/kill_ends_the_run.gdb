# kill ends the run where the core is: the summary is of that instant.
# sim-args: --gdb-wait --scenario SCENARIO --until 20s
# expect: Breakpoint 1, SysTick_Handler
# sim-expect: ^Summary at 0\.00[0-9]+s
set pagination off
set confirm off
break SysTick_Handler
continue
kill
