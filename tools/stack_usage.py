#!/usr/bin/env python3
"""Worst-case stack depth of the firmware image, printed by every cross build.

Frame sizes come from the compiler: every translation unit is compiled with
-fstack-usage -fcallgraph-info=su, which writes a .ci file (a VCG call graph
whose nodes carry the frame size of each function). Functions the compiler
did not see (the C library) get their frame from their disassembly: the bytes
their push, stmdb and sub sp instructions take, added up.

The call graph comes from the disassembly of the linked image (objdump -d), so
it holds exactly the code that is in the image: direct calls (bl), tail calls
(b to another function, counted as if they were nested calls, which
overestimates) and indirect calls (blx, bx to a register), which may reach any
function whose address the image holds outside the vector table.

Depth of a function = its frame + the deepest of its callees. Roots: the reset
entry (thread mode: the start-up code and main) and every handler in the vector
table, each of which adds the 8 words the core stacks on exception entry plus
up to one word of alignment. The deepest nesting is thread mode, with the
handlers given by --nest stacked on top in that order (lowest priority first):
each may pre-empt the one before it; and on top of them all the deepest of the
fault handlers (NMI, HardFault, MemManage, BusFault, UsageFault), since a fault
can be taken at the deepest point of any of them. That bound is printed beside
the stack the linker script reserves (__stack_size); the build fails when it
is over --stack-goal (and says by how much), on recursion, and on a frame of
unknown size.

With --longest-path NAME[:MAX] it also counts the instructions on the longest
path through a loop-free handler and the functions it calls, and fails when
they are more than MAX.
"""

import argparse
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf_image import ElfImage  # noqa: E402

# Cortex-M3 exception entry: r0-r3, r12, lr, pc and xPSR, plus one word when
# the core aligns the stack to 8 bytes (CCR.STKALIGN).
EXCEPTION_FRAME_BYTES = 8 * 4 + 4
WORD = 4
# Vector table slots: 0 the initial stack pointer, 1 the reset entry, 2 NMI,
# 3 to 6 HardFault, MemManage, BusFault and UsageFault.
RESET_SLOT = 1
FIRST_HANDLER_SLOT = 2
FAULT_SLOTS = range(2, 7)
CONDITIONS = ("eq", "ne", "cs", "cc", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
              "gt", "le")


class AnalysisError(Exception):
    pass


# ---- Reading the compiler's call graph files -----------------------------------

def read_frames(ci_dir):
    """{assembler name: (bytes, qualifier)} from every .ci file under ci_dir."""
    frames = {}
    node = re.compile(r'node: \{ title: "([^"]+)" label: "((?:[^"\\]|\\.)*)"')
    size = re.compile(r"\\n(\d+) bytes \(([^)]*)\)")
    for path in glob.glob(os.path.join(ci_dir, "**", "*.ci"), recursive=True):
        with open(path, encoding="latin-1") as f:
            for line in f:
                m = node.match(line)
                if not m:
                    continue
                s = size.search(m.group(2))
                if not s:
                    continue  # a callee declared, not defined, in this unit
                # Functions of internal linkage are titled "file:name".
                name = m.group(1).rsplit(":", 1)[-1]
                nbytes, qualifier = int(s.group(1)), s.group(2)
                old = frames.get(name)
                if old is None or nbytes > old[0]:
                    frames[name] = (nbytes, qualifier)
    return frames


# ---- Reading the image ------------------------------------------------------------

class Instruction:
    __slots__ = ("addr", "mnemonic", "operands", "target", "literal")

    def __init__(self, addr, mnemonic, operands, literal=None):
        self.addr = addr
        self.mnemonic = mnemonic
        self.operands = operands
        self.literal = literal  # address a pc-relative load reads ("@ (8000abc <...>)")
        # The branch target is the last operand ("8000abc <name+0x4>"), also
        # after a register (cbz, cbnz).
        m = re.search(r"(?:^|,\s*)([0-9a-f]+) <[^>]*>$", operands)
        self.target = int(m.group(1), 16) if m else None


class Function:
    def __init__(self, addr, name):
        self.addr = addr
        self.name = name
        self.end = addr
        self.instructions = []
        self.frame = None
        self.frame_source = ""
        self.dynamic = False
        self.callees = set()
        self.indirect = False
        self.resets_stack = False


def disassemble(objdump, elf):
    """The image's functions (from its function symbols) with their instructions."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf.path], check=True,
                         capture_output=True, text=True).stdout
    symbols = elf.functions()
    functions = {}
    current = None
    head = re.compile(r"^([0-9a-f]+) <(.+)>:$")
    insn = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
    for line in out.splitlines():
        m = head.match(line)
        if m:
            addr = int(m.group(1), 16)
            current = None
            if addr in symbols:  # not a constant placed among the code
                size, _ = symbols[addr]
                current = functions.setdefault(addr, Function(addr, m.group(2)))
                current.end = addr + size
            continue
        m = insn.match(line)
        if m and current is not None and int(m.group(1), 16) < current.end:
            mnemonic = m.group(2)
            if mnemonic.startswith("."):
                continue  # literal pool or padding
            operands, _, comment = m.group(3).partition("@")
            literal = re.match(r"\s*\(([0-9a-f]+) <", comment)
            current.instructions.append(Instruction(int(m.group(1), 16), mnemonic, operands.strip(),
                                                    int(literal.group(1), 16) if literal else None))
    return functions


def register_count(operands):
    m = re.search(r"\{([^}]*)\}", operands)
    if not m:
        return 0
    count = 0
    for part in m.group(1).split(","):
        part = part.strip()
        r = re.match(r"r(\d+)-r(\d+)", part)
        count += int(r.group(2)) - int(r.group(1)) + 1 if r else 1
    return count


def frame_from_disassembly(function):
    """Bytes the function's instructions take from the stack, and whether it
    subtracts an amount only known at run time from the stack pointer."""
    total = 0
    dynamic = False
    for i in function.instructions:
        base = i.mnemonic.split(".")[0]
        ops = i.operands
        if base == "push" or (base in ("stmdb", "stmfd") and ops.startswith("sp!")):
            total += WORD * register_count(ops)
        elif base in ("sub", "subw") and re.match(r"sp,\s*(sp,\s*)?#", ops):
            total += int(re.search(r"#(\d+)", ops).group(1))
        elif base in ("sub", "subw") and ops.startswith("sp,"):
            dynamic = True
        elif base in ("str", "strb", "strh") and re.search(r"\[sp, #-(\d+)\]!", ops):
            total += int(re.search(r"\[sp, #-(\d+)\]!", ops).group(1))
        elif base == "strd" and re.search(r"\[sp, #-(\d+)\]!", ops):
            total += int(re.search(r"\[sp, #-(\d+)\]!", ops).group(1))
    return total, dynamic  # loads of sp from a register: stack_pointer_writes


def stack_pointer_writes(function, elf, stack_top):
    """(resets, other) for the instructions that load the stack pointer from a
    register (mov sp, rN; msr msp, rN), which the compiler's frame sizes do not
    show (they come from assembly). A reset loads the top of the stack, the
    linker script's _estack, read by a pc-relative load into that register
    earlier in the function: what runs after it takes its stack from the top,
    which is no deeper than counting it on top of the stack in use, so the
    bound stays sound. Any other such write moves the stack pointer by an
    amount known only at run time."""
    resets, other = 0, 0
    for n, i in enumerate(function.instructions):
        base = i.mnemonic.split(".")[0]
        m = re.match(r"(?:sp|msp),\s*(r\d+)$", i.operands, re.IGNORECASE)
        if not (m and ((base == "mov" and i.operands.startswith("sp,")) or base == "msr")):
            continue
        loaded = None
        for earlier in reversed(function.instructions[:n]):
            if earlier.operands.startswith(m.group(1) + ","):
                if earlier.mnemonic.split(".")[0] == "ldr" and earlier.literal is not None:
                    loaded = elf.word_at(earlier.literal)
                break
        if loaded is not None and loaded == stack_top:
            resets += 1
        else:
            other += 1
    return resets, other


def is_conditional_branch(base):
    return base.startswith("b") and base[1:] in CONDITIONS


def address_taken(elf, starts):
    """Functions whose address (with the Thumb bit) the image holds as data:
    literal pools, constants, initialised data, the constructor tables. The
    vector table is left out: the core calls those, not the firmware."""
    taken = set()
    for section in elf.sections:
        if not section.alloc or section.nobits:
            continue
        if section.name == ".isr_vector" or section.size == 0:
            continue
        for _, word in elf.words(section):
            if word & 1 and (word & ~1) in starts:
                taken.add(word & ~1)
    return taken


def build_graph(elf, functions, frames, never):
    starts = set(functions)
    taken = address_taken(elf, starts)
    stack_top = elf.symbol_value("_estack") if any(s.name == "_estack" for s in elf.symbols) else None
    for f in functions.values():
        resets, other = stack_pointer_writes(f, elf, stack_top)
        f.resets_stack = resets > 0
        ci = frames.get(f.name)
        disasm_bytes, disasm_dynamic = frame_from_disassembly(f)
        if ci is not None:
            f.frame, qualifier = ci
            f.frame_source = "compiler"
            f.dynamic = "dynamic" in qualifier and "bounded" not in qualifier
        else:
            f.frame, f.dynamic = disasm_bytes, disasm_dynamic
            f.frame_source = "disassembly"
        if other:
            f.dynamic = True
    for f in functions.values():
        for i in f.instructions:
            base = i.mnemonic.split(".")[0]
            if base == "bl" and i.target is not None:
                f.callees.add(i.target)
            elif (base == "b" or is_conditional_branch(base) or base in ("cbz", "cbnz")) \
                    and i.target is not None and not (f.addr <= i.target < f.end):
                f.callees.add(i.target)  # tail call
            elif base == "blx" or (base == "bx" and i.operands != "lr") \
                    or (base in ("mov", "ldr") and i.operands.startswith("pc,")
                        and "[sp]" not in i.operands):
                f.indirect = True
                f.callees |= taken
        f.callees = {c for c in f.callees
                     if c in functions and (f.name, functions[c].name) not in never}
    return taken


# ---- Depth over the call graph ------------------------------------------------------

def deepest(functions, root):
    """(depth in bytes, path of function addresses) from root."""
    memo = {}
    active = []

    def visit(addr):
        if addr in memo:
            return memo[addr]
        if addr in active:
            cycle = active[active.index(addr):] + [addr]
            raise AnalysisError("recursion: " + " -> ".join(functions[a].name for a in cycle))
        f = functions[addr]
        if f.dynamic:
            raise AnalysisError(f"{f.name}: stack frame of a size known only at run time")
        active.append(addr)
        best = (0, [])
        for c in sorted(f.callees):
            d = visit(c)
            if d[0] > best[0]:
                best = d
        active.pop()
        memo[addr] = (f.frame + best[0], [addr] + best[1])
        return memo[addr]

    return visit(root)


# ---- Longest path through a loop-free handler ------------------------------------------

def longest_path(functions, root):
    """Instructions on the longest path from root's entry to its return,
    callees included (a call counts the callee's longest path)."""
    memo = {}
    active = set()

    def function_path(addr):
        if addr in memo:
            return memo[addr]
        if addr in active:
            raise AnalysisError(f"{functions[addr].name}: recursion")
        active.add(addr)
        f = functions[addr]
        index = {i.addr: n for n, i in enumerate(f.instructions)}
        block_memo = {}
        on_path = set()
        it_remaining = 0
        in_it = [False] * len(f.instructions)
        for n, i in enumerate(f.instructions):
            in_it[n] = it_remaining > 0
            if it_remaining:
                it_remaining -= 1
            if i.mnemonic.startswith("it"):
                it_remaining = len(i.mnemonic) - 1

        def from_index(n):
            if n in block_memo:
                return block_memo[n]
            if n >= len(f.instructions):
                raise AnalysisError(f"{f.name}: runs off its end")
            if n in on_path:
                raise AnalysisError(f"{f.name}: has a loop at {f.instructions[n].addr:#x}")
            on_path.add(n)
            i = f.instructions[n]
            base = i.mnemonic.split(".")[0]
            conditional = in_it[n]
            cost = 1
            successors = []
            returns = False
            if base == "bl":
                cost += function_path(i.target)
                successors.append(n + 1)
            elif base == "b" or is_conditional_branch(base) or base in ("cbz", "cbnz"):
                inside = f.addr <= i.target < f.end
                if inside:
                    successors.append(index[i.target])
                else:
                    cost += function_path(i.target)
                    returns = True
                if base != "b" or conditional:
                    successors.append(n + 1)
            elif (base == "bx" and i.operands == "lr") \
                    or (base in ("pop", "ldm", "ldmia") and "pc" in i.operands) \
                    or (base == "ldr" and i.operands.startswith("pc, [sp]")):
                returns = True
                if conditional:
                    successors.append(n + 1)
            elif base in ("blx", "bx", "tbb", "tbh") or i.operands.startswith("pc,"):
                raise AnalysisError(f"{f.name}: indirect branch at {i.addr:#x}")
            else:
                successors.append(n + 1)
            rest = max([from_index(s) for s in successors] + ([0] if returns else []))
            on_path.discard(n)
            block_memo[n] = cost + rest
            return block_memo[n]

        memo[addr] = from_index(0)
        active.discard(addr)
        return memo[addr]

    return function_path(root)


# ---- Report -------------------------------------------------------------------------

def demangle(cxxfilt, names):
    try:
        out = subprocess.run([cxxfilt], input="\n".join(names), check=True, capture_output=True,
                             text=True).stdout.splitlines()
        return dict(zip(names, out))
    except (OSError, subprocess.CalledProcessError):
        return {n: n for n in names}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--elf", required=True)
    ap.add_argument("--objdump", default="arm-none-eabi-objdump")
    ap.add_argument("--ci-dir", required=True, help="directory searched for the compiler's .ci files")
    ap.add_argument("--stack-goal", type=int, required=True,
                    help="bytes the bound (deepest nesting with a fault on top) may take")
    ap.add_argument("--nest", action="append", default=[],
                    help="handler that may pre-empt thread mode and the handlers named before it")
    ap.add_argument("--longest-path", action="append", default=[], metavar="NAME[:MAX]",
                    help="handler to count instructions of, and the most it may take")
    ap.add_argument("--never-calls", action="append", default=[], metavar="CALLER:CALLEE",
                    help="a call in the disassembly that never runs in this firmware (give the reason "
                         "where the option is passed)")
    ap.add_argument("--allocator", action="append", default=[],
                    help="function of the heap that no root may reach (nothing allocates)")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    elf = ElfImage(args.elf)
    functions = disassemble(args.objdump, elf)
    frames = read_frames(args.ci_dir)
    never = {tuple(pair.split(":", 1)) for pair in args.never_calls}
    taken = build_graph(elf, functions, frames, never)
    by_name = {f.name: a for a, f in functions.items()}
    cxxfilt = args.objdump.replace("objdump", "c++filt")
    pretty = demangle(cxxfilt, [f.name for f in functions.values()])

    def show(addr):
        f = functions[addr]
        return f"{pretty.get(f.name, f.name).split('(')[0]} {f.frame}"

    # The roots: the reset entry and the handlers of the vector table.
    table = elf.section(".isr_vector")
    vectors = [w for _, w in elf.words(table)]
    reset = vectors[RESET_SLOT] & ~1
    handlers = []
    for word in vectors[FIRST_HANDLER_SLOT:]:
        if word and (word & ~1) not in handlers and (word & ~1) != reset:
            handlers.append(word & ~1)
    faults = {vectors[slot] & ~1 for slot in FAULT_SLOTS if slot < len(vectors) and vectors[slot]}

    stack = elf.symbol_value("__stack_size")
    failures = []
    print(f"Stack: {stack} B reserved, goal {args.stack_goal} B for the deepest nesting with a fault on top")
    try:
        thread, thread_path = deepest(functions, reset)
        print(f"  thread mode        {thread:4d} B  " + " > ".join(show(a) for a in thread_path))
        depth = {}
        for h in handlers:
            d, path = deepest(functions, h)
            depth[functions[h].name] = d + EXCEPTION_FRAME_BYTES
            print(f"  {functions[h].name:<18s} {d + EXCEPTION_FRAME_BYTES:4d} B  "
                  f"(entry {EXCEPTION_FRAME_BYTES}) + " + " > ".join(show(a) for a in path))
        total = thread
        parts = [f"thread {thread}"]
        for name in args.nest:
            if name not in depth:
                raise AnalysisError(f"--nest {name}: no such handler in the vector table")
            total += depth[name]
            parts.append(f"{name} {depth[name]}")
        if faults:
            fault = max(faults, key=lambda a: depth[functions[a].name])
            total += depth[functions[fault].name]
            parts.append(f"fault ({functions[fault].name}) {depth[functions[fault].name]}")
        share = 100 * total / stack
        if total <= args.stack_goal:
            verdict = f"within the goal of {args.stack_goal} B, {args.stack_goal - total} B to spare"
        else:
            verdict = f"OVER the goal of {args.stack_goal} B by {total - args.stack_goal} B"
        print(f"  deepest nesting    {total:4d} B  = " + " + ".join(parts)
              + f"  ({share:.1f} % of the stack; {verdict})")
        if total > args.stack_goal:
            failures.append(f"the stack bound is {total - args.stack_goal} B over its goal "
                            f"({total} B of {args.stack_goal} B)")
        resetting = sorted(f.name for f in functions.values() if f.resets_stack)
        if resetting:
            print("  stack pointer set to the top of the stack (_estack) by: " + ", ".join(resetting))
        unknown = sorted(functions[a].name for a in taken)
        if unknown:
            print("  indirect calls may reach: " + ", ".join(pretty.get(n, n).split("(")[0] for n in unknown))
        if never:
            print("  left out as never run: " + ", ".join(f"{a} > {b}" for a, b in sorted(never)))
    except AnalysisError as e:
        failures.append(str(e))

    reachable = set()
    pending = [reset] + handlers
    while pending:
        a = pending.pop()
        if a not in reachable:
            reachable.add(a)
            pending.extend(functions[a].callees)
    allocating = [n for n in args.allocator if n in by_name and by_name[n] in reachable]
    if args.allocator:
        if allocating:
            failures.append("the heap is reachable: " + ", ".join(allocating))
        else:
            print("  heap: no root reaches " + ", ".join(args.allocator) + " (nothing allocates)")

    for request in args.longest_path:
        name, _, most = request.partition(":")
        if name not in by_name:
            failures.append(f"--longest-path {name}: no such function")
            continue
        try:
            n = longest_path(functions, by_name[name])
        except AnalysisError as e:
            if most:
                failures.append(f"{name}: no longest path ({e})")
            else:
                print(f"  {name}: no longest path ({e})")
            continue
        goal = ""
        if most:
            goal = f"; goal {most}" + ("" if n <= int(most) else f", OVER by {n - int(most)}")
            if n > int(most):
                failures.append(f"{name}: {n - int(most)} instructions over its goal "
                                f"({n} of {most} on its longest path)")
        print(f"  {name}: at most {n} instructions from entry to return "
              f"(longest path, callees included{goal})")

    if args.verbose:
        for f in sorted(functions.values(), key=lambda f: f.addr):
            own, _ = frame_from_disassembly(f)
            mark = "" if f.frame_source != "compiler" or own == f.frame else f"  (disassembly: {own})"
            print(f"    {f.addr:08x} {f.frame:4d} {f.frame_source:<11s} {pretty.get(f.name, f.name)}{mark}")

    for failure in failures:
        print(f"stack_usage: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
