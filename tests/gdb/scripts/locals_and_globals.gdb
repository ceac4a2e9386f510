# In the dosing loop: a local of main and a global, and the level line
# values the plant sets as GPIO input registers show them (read from gdb
# without changing them).
# sim-args: --gdb-wait --scenario SCENARIO --until 3s
# expect: ^istWert 50
# expect: ^offset 0
# expect: ^level6 1 level5 0 level4 0 level1 0 level0 1
# expect: ^idr_unchanged 1
# expect: the level lines read 50
set pagination off
set confirm off
monitor break-on pump
continue
monitor break-on pump off
monitor level 50.4
break main.cpp:323
continue
while istWert != 50
  continue
end
printf "istWert %d\n", istWert
printf "offset %d\n", nachlaufOffset
set $b = *(uint32_t*)0x40010C08
set $c = *(uint32_t*)0x40011008
printf "level6 %d level5 %d level4 %d level1 %d level0 %d\n", ($b >> 14) & 1, ($b >> 12) & 1, ($b >> 15) & 1, ($c >> 10) & 1, ($c >> 6) & 1
printf "idr_unchanged %d\n", $b == *(uint32_t*)0x40010C08 && $c == *(uint32_t*)0x40011008
monitor plant
delete
detach
