# Line by line through the sending of the display's first command while the
# display's start-up frames arrive: `next` steps over each receive interrupt
# (the bytes land in the queue) and every stop is in thread code.
# sim-args: --gdb-wait --scenario SCENARIO --until 1s
# expect: Breakpoint 1, USART_SendByte
# expect: ^received 1 in thread mode 1
set pagination off
set confirm off
break USART_SendByte
continue
delete
set $before = '(anonymous namespace)::nex_uart_input'.write_offset
set $thread = 1
set $i = 0
while $i < 200 && '(anonymous namespace)::nex_uart_input'.write_offset == $before
  next
  set $thread = $thread && ($xpsr & 0x1ff) == 0
  set $i = $i + 1
end
printf "received %d in thread mode %d\n", '(anonymous namespace)::nex_uart_input'.write_offset != $before, $thread
detach
