# A write watch on the tick count, stored last before the tick handler's
# exception return: gdb shows the stop right after the store, in the handler
# (IPSR 15), going forward, live and after going back; going back over the
# store, right before it.
# sim-args: --gdb-wait --scenario SCENARIO --until 2s
# expect: ^Old value = 2
# expect: ^New value = 3
# expect: ^forward: after the store, in exception 15$
# expect: ^Old value = 4
# expect: ^New value = 3
# expect: ^back: before the store, in exception 15, uwTick 3$
# expect: ^Old value = 3
# expect: ^New value = 4
# expect: ^forward again: after the store, in exception 15$
set pagination off
set confirm off
break STD_IncTick
continue
continue
continue
delete
watch uwTick
continue
if $pc == STD_IncTick + 8
  printf "forward: after the store, in exception %d\n", $xpsr & 0x1ff
else
  printf "forward: at 0x%x, in exception %d\n", $pc, $xpsr & 0x1ff
end
continue
reverse-continue
if $pc == STD_IncTick + 6
  printf "back: before the store, in exception %d, uwTick %d\n", $xpsr & 0x1ff, uwTick
else
  printf "back: at 0x%x, in exception %d, uwTick %d\n", $pc, $xpsr & 0x1ff, uwTick
end
continue
if $pc == STD_IncTick + 8
  printf "forward again: after the store, in exception %d\n", $xpsr & 0x1ff
else
  printf "forward again: at 0x%x, in exception %d\n", $pc, $xpsr & 0x1ff
end
delete
detach
