# A write watch on GPIOB's ODR: the coarse valve (PB7) closes in the pass
# whose effective level is 95, the first above its limit of 94; the pump
# (PB6) stays on.
# sim-args: --gdb-wait --scenario SCENARIO --until 4s
# expect: ^open_at 94 coarse 1
# expect: ^closed_at 95 pump 1
set pagination off
set confirm off
monitor break-on pump
continue
monitor break-on pump off
monitor level 94.2
break main.cpp:323
continue
while istWert < 94
  continue
end
printf "open_at %d coarse %d\n", istWert + nachlaufOffset, (*(uint32_t*)0x40010C0C >> 7) & 1
delete
watch *(uint32_t*)0x40010C0C
while (*(uint32_t*)0x40010C0C & 0x80) != 0
  continue
end
frame function main
printf "closed_at %d pump %d\n", istWert + nachlaufOffset, (*(uint32_t*)0x40010C0C >> 6) & 1
delete
detach
