# Back over the tick's store to uwTick: reverse-stepi shows the value before
# it, both after stepping forward over it and after arriving by continue.
# sim-args: --gdb-wait --scenario SCENARIO --until 2s
# expect: ^stepped over the store: 2 -> 3
# expect: ^back one instruction: 2
# expect: ^again, arrived by continue: 5
# expect: ^back one instruction: 4
set pagination off
set confirm off
break STD_IncTick
continue
continue
continue
delete
set $old = uwTick
while uwTick == $old
  stepi
end
set $after = $pc
printf "stepped over the store: %d -> %d\n", $old, uwTick
reverse-stepi
printf "back one instruction: %d\n", uwTick
break *$after
continue
continue
continue
printf "again, arrived by continue: %d\n", uwTick
reverse-stepi
printf "back one instruction: %d\n", uwTick
delete
detach
