# reverse-finish goes back to the call of the function the core is in;
# reverse-next goes back over a line that calls functions.
# sim-args: --gdb-wait --scenario SCENARIO --until 1s
# expect: Breakpoint 1, USART_SendByte .*byte=115 's'
# expect: ^0x[0-9a-f]+ in USART_SendString .*nex_io\.cpp:56
# expect: ^#0  0x[0-9a-f]+ in USART_SendString
# expect: ^93\s+wait_sys_ms\(NEX_SENDME_WAIT_MS\);
# expect: ^92\s+Nex_SendCommand\("sendme"\);
# expect: ^after reverse-next: Nex_Init
set pagination off
set confirm off
break USART_SendByte
continue
reverse-finish
bt 1
delete
finish
next
next
reverse-next
python print("after reverse-next: " + gdb.selected_frame().name())
detach
