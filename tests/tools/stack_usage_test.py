#!/usr/bin/env python3
"""Tests of tools/stack_usage.py on small images assembled for the Cortex-M3:
the nesting of thread mode, tick, receive interrupt and a fault; recursion; an
indirect call; a frame moved by a register; a handler that sets the stack
pointer to the top of the stack; the compiler's frame sizes; the
heap check; the longest path through a handler.

Each image is a vector table and a few functions of hand-written assembly,
linked at the chip's addresses (arm_image.py)."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from arm_image import MEMORY, OBJDUMP, PRELUDE, TOOLS, assemble  # noqa: E402

TOOL = os.path.join(TOOLS, "stack_usage.py")

LINKER_SCRIPT = MEMORY + """
__stack_size = 0x400;
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text .text.*) } > FLASH
}
"""

EXCEPTION_ENTRY = 36  # eight words stacked by the core, one of alignment

# Vector table slots the fixtures fill: the faults, the tick, the first interrupt.
FAULT_SLOTS = (2, 3, 4, 5, 6)
SYSTICK_SLOT = 15
IRQ0_SLOT = 16

def handlers(fault="b Fault_Handler", systick="bx lr", rx="bx lr"):
    """The fault, tick and receive handlers, with the bodies given (by default
    they take no stack)."""
    return "".join(f"\nfunction {name}\n{body}\nend {name}\n"
                   for name, body in (("Fault_Handler", fault), ("SysTick_Handler", systick),
                                      ("Rx_Handler", rx)))


def vector_table(slots):
    words = []
    for slot in range(IRQ0_SLOT + 1):
        words.append(f"    .word {slots.get(slot, '0')}")
    return "    .section .isr_vector,\"a\"\n" + "\n".join(words) + "\n"


class Image:
    """An image linked from `functions` (assembly using the function/end macros)."""

    def __init__(self, test, functions, handler_code=handlers(), ci=None):
        self.dir = tempfile.mkdtemp(prefix="stack-usage-")
        test.addCleanup(shutil.rmtree, self.dir)
        slots = {0: "0x20005000", 1: "Reset_Handler", SYSTICK_SLOT: "SysTick_Handler",
                 IRQ0_SLOT: "Rx_Handler"}
        slots.update({slot: "Fault_Handler" for slot in FAULT_SLOTS})
        source = PRELUDE + vector_table(slots) + textwrap.dedent(functions) + handler_code
        self.elf = assemble(self.dir, source, LINKER_SCRIPT)
        self.ci_dir = os.path.join(self.dir, "ci")
        os.makedirs(self.ci_dir)
        if ci is not None:
            with open(os.path.join(self.ci_dir, "unit.ci"), "w") as f:
                f.write(ci)

    def check(self, *options, goal=1024):
        """(exit code, everything the tool printed)."""
        r = subprocess.run([sys.executable, TOOL, "--elf", self.elf, "--objdump", OBJDUMP,
                            "--ci-dir", self.ci_dir, "--stack-goal", str(goal), *options],
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


# Reset entry: 8 bytes, then main.
RESET = """
function Reset_Handler
    push {r4, lr}
    bl main
    b Reset_Handler
end Reset_Handler
"""


class Nesting(unittest.TestCase):
    # thread: Reset 8 + main 32 + leaf 8 = 48; tick 36 + 8; receive 36 + 16;
    # fault 36 + 8 on top.
    FUNCTIONS = RESET + """
    function main
        push {r4, r5, r6, r7, lr}
        sub sp, #12
        bl leaf
        add sp, #12
        pop {r4, r5, r6, r7, pc}
    end main

    function leaf
        push {r3, lr}
        pop {r3, pc}
    end leaf
    """
    HANDLERS = handlers(fault="sub sp, #8\nb Fault_Handler", systick="push {r4, lr}\npop {r4, pc}",
                        rx="push {r4, r5, r6, lr}\npop {r4, r5, r6, pc}")
    BOUND = 48 + (EXCEPTION_ENTRY + 8) + (EXCEPTION_ENTRY + 16) + (EXCEPTION_ENTRY + 8)

    def test_bound_stacks_tick_receive_interrupt_and_a_fault_on_thread_mode(self):
        image = Image(self, self.FUNCTIONS, self.HANDLERS)
        code, out = image.check("--nest", "SysTick_Handler", "--nest", "Rx_Handler", goal=self.BOUND)
        self.assertEqual(code, 0, out)
        self.assertIn(f"deepest nesting     {self.BOUND} B  = thread 48 + SysTick_Handler 44 + "
                      "Rx_Handler 52 + fault (Fault_Handler) 44", out)

    def test_bound_over_its_goal_fails_and_says_by_how_much(self):
        image = Image(self, self.FUNCTIONS, self.HANDLERS)
        code, out = image.check("--nest", "SysTick_Handler", "--nest", "Rx_Handler", goal=self.BOUND - 3)
        self.assertEqual(code, 1)
        self.assertIn(f"the stack bound is 3 B over its goal ({self.BOUND} B of {self.BOUND - 3} B)", out)

    def test_a_handler_not_named_to_nest_is_not_stacked(self):
        image = Image(self, self.FUNCTIONS, self.HANDLERS)
        code, out = image.check("--nest", "SysTick_Handler")
        self.assertEqual(code, 0, out)
        self.assertIn(f"deepest nesting     {48 + 44 + 44} B", out)

    def test_nesting_a_handler_the_vector_table_lacks_fails(self):
        image = Image(self, self.FUNCTIONS, self.HANDLERS)
        code, out = image.check("--nest", "USART9_IRQHandler")
        self.assertEqual(code, 1)
        self.assertIn("--nest USART9_IRQHandler: no such handler", out)


class Frames(unittest.TestCase):
    def test_recursion_through_another_function_fails_naming_the_cycle(self):
        image = Image(self, RESET + """
        function main
            push {r4, lr}
            bl ping
            pop {r4, pc}
        end main

        function ping
            push {r4, lr}
            bl pong
            pop {r4, pc}
        end ping

        function pong
            push {r4, lr}
            bl ping
            pop {r4, pc}
        end pong
        """)
        code, out = image.check()
        self.assertEqual(code, 1)
        self.assertIn("recursion: ping -> pong -> ping", out)

    def test_stack_moved_by_a_register_fails_as_unknown(self):
        image = Image(self, RESET + """
        function main
            push {r4, lr}
            sub sp, sp, r0
            pop {r4, pc}
        end main
        """)
        code, out = image.check()
        self.assertEqual(code, 1)
        self.assertIn("main: stack frame of a size known only at run time", out)

    # A fault handler in assembly that sets the stack pointer (to the top of
    # the stack, or to anything else) before it calls on; the compiler's .ci
    # gives a naked function's frame as 0, so only the disassembly shows the write.
    NAKED_CI = ('graph: { title: "unit.c"\n'
                'node: { title: "Fault_Handler" label: "void Fault_Handler()\\nunit.c:1:5\\n0 bytes (static)" }\n'
                '}\n')
    MAIN = RESET + """
    function main
        b main
    end main

    function record
        push {r4, r5, r6, lr}
        b record
    end record
    """

    def fault_handler(self, stack_pointer, write="mov sp, r1"):
        return handlers(fault=f"ldr r1, ={stack_pointer}\n{write}\nb record\n.ltorg")

    def test_stack_pointer_set_to_the_top_of_the_stack_counts_what_follows_on_top(self):
        for write in ("mov sp, r1", "msr msp, r1"):
            with self.subTest(write=write):
                image = Image(self, self.MAIN, self.fault_handler("_estack", write), ci=self.NAKED_CI)
                code, out = image.check()
                self.assertEqual(code, 0, out)
                self.assertIn(f"Fault_Handler        {EXCEPTION_ENTRY + 16} B  (entry {EXCEPTION_ENTRY}) + "
                              "Fault_Handler 0 > record 16", out)
                self.assertIn("stack pointer set to the top of the stack (_estack) by: Fault_Handler", out)

    def test_stack_pointer_set_to_anything_else_fails_as_unknown(self):
        for value in ("_estack - 64", "0x20001000"):
            with self.subTest(value=value):
                image = Image(self, self.MAIN, self.fault_handler(value), ci=self.NAKED_CI)
                code, out = image.check()
                self.assertEqual(code, 1, out)
                self.assertIn("Fault_Handler: stack frame of a size known only at run time", out)

    def test_indirect_call_may_reach_every_function_whose_address_the_code_holds(self):
        # `target` is reached only through its address in main's literal pool;
        # SysTick_Handler, deeper, has its address only in the vector table: not a callee.
        image = Image(self, RESET + """
        function main
            push {r4, lr}
            ldr r3, =target
            blx r3
            pop {r4, pc}
            .ltorg
        end main

        function target
            push {r4, r5, r6, r7, r8, r9, r10, r11, lr}
            sub sp, #64
            add sp, #64
            pop {r4, r5, r6, r7, r8, r9, r10, r11, pc}
        end target
        """, handlers(systick="sub sp, #400\nadd sp, #400\nbx lr"))
        code, out = image.check()
        self.assertEqual(code, 0, out)
        self.assertIn("thread mode         116 B  Reset_Handler 8 > main 8 > target 100", out)
        self.assertIn("indirect calls may reach: target\n", out)

    def test_compiler_frame_size_is_taken_over_the_disassembly(self):
        # The compiler knows of stores below the pushed registers that the
        # disassembly does not show as a push.
        ci = ('graph: { title: "unit.c"\n'
              'node: { title: "main" label: "int main()\\nunit.c:1:5\\n72 bytes (static)" }\n'
              '}\n')
        image = Image(self, RESET + """
        function main
            push {r4, lr}
            pop {r4, pc}
        end main
        """, ci=ci)
        code, out = image.check()
        self.assertEqual(code, 0, out)
        self.assertIn("thread mode          80 B  Reset_Handler 8 > main 72", out)

    def test_a_path_to_the_allocator_fails(self):
        image = Image(self, RESET + """
        function main
            push {r4, lr}
            bl malloc
            pop {r4, pc}
        end main

        function malloc
            bx lr
        end malloc
        """)
        code, out = image.check("--allocator", "malloc", "--allocator", "sbrk")
        self.assertEqual(code, 1)
        self.assertIn("the heap is reachable: malloc", out)


class LongestPath(unittest.TestCase):
    # The longer way: ldr, cbz, adds, bl (+ bump's 2), str, bx = 8.
    HANDLERS = handlers(rx="ldr r3, [r0]\ncbz r3, 1f\nadds r3, #1\nbl bump\nstr r3, [r0]\n1:\nbx lr") + """
    function bump
        adds r3, #1
        bx lr
    end bump
    """
    MAIN = RESET + """
    function main
        b main
    end main
    """

    def test_counts_the_longer_branch_and_the_callee(self):
        image = Image(self, self.MAIN, self.HANDLERS)
        code, out = image.check("--longest-path", "Rx_Handler:8")
        self.assertEqual(code, 0, out)
        self.assertIn("Rx_Handler: at most 8 instructions", out)

    def test_over_its_goal_fails_and_says_by_how_much(self):
        image = Image(self, self.MAIN, self.HANDLERS)
        code, out = image.check("--longest-path", "Rx_Handler:6")
        self.assertEqual(code, 1)
        self.assertIn("Rx_Handler: 2 instructions over its goal (8 of 6 on its longest path)", out)

    def test_a_loop_has_no_longest_path(self):
        image = Image(self, self.MAIN, handlers(systick="1:\nsubs r0, #1\nbne 1b\nbx lr"))
        code, out = image.check("--longest-path", "SysTick_Handler")
        self.assertEqual(code, 0, out)
        self.assertIn("SysTick_Handler: no longest path (SysTick_Handler: has a loop", out)
        code, out = image.check("--longest-path", "SysTick_Handler:10")
        self.assertEqual(code, 1)


if __name__ == "__main__":
    unittest.main()
