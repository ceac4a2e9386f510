# The core waits at the reset vector; gdb stops at main and shows its source
# line; a write watch on GPIOB's ODR stops when the pump goes on.
# sim-args: --gdb-wait --scenario SCENARIO --until 2s
# expect: Reset_Handler \(\) at .*reset\.cpp
# expect: Breakpoint 1, main \(\) at .*access_backend\.h:9
# expect: ^9\s+return \*reinterpret_cast
# expect: ^main in section \.text
# expect: ^pump_on 1
# expect: ^virtual time 1\.01[0-9]+s
set pagination off
set confirm off
break main
continue
info symbol $pc
delete
watch *(uint32_t*)0x40010C0C
while (*(uint32_t*)0x40010C0C & 0x40) == 0
  continue
end
printf "pump_on %d\n", (*(uint32_t*)0x40010C0C >> 6) & 1
monitor time
delete
detach
