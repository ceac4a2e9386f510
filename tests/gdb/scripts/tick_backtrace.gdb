# Inside the tick handler the backtrace goes through the exception frame to
# the thread code it interrupted, down to main.
# sim-args: --gdb-wait --scenario SCENARIO --until 2s
# expect: Breakpoint 1, SysTick_Handler \(\)
# expect: ^#0  SysTick_Handler \(\)
# expect: ^#1  <signal handler called>
# expect: ^#[2-9] .* in main \(\)
set pagination off
set confirm off
break SysTick_Handler
continue
continue
bt
delete
detach
