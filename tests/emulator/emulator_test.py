#!/usr/bin/env python3
"""End-to-end test of the real firmware image under qemu-system-arm.

`run` boots dosing.elf of the qemu-stm32vl build on qemu's STM32VL board model
(-M stm32vldiscovery: the same Cortex-M3 and USART addresses and interrupt
numbers as the STM32F103RB, 8 KiB of RAM, no model of RCC or GPIO) with
deterministic virtual time: -icount with a fixed shift, no sleeping, no
alignment to the host clock, so the firmware's tick counts executed
instructions. The serial ports of the model, in order: USART1 (the echo port),
USART2 (the console), USART3 (the display port). USART1 and USART2 go to
files; USART3 is a TCP connection to the project's virtual display
(virtual-display of the host build), which logs every command it receives and
every frame it sends and injects display frames, stray bytes, a byte 0x81 and
an over-long junk run after given commands.

Because the model has no RCC, the crystal never reports ready: the run goes
through the internal-oscillator fall-back of the real clock set-up. Because it
has no GPIO, every input line reads low: the level reads 127 and the start key
counts as held, so every pass of the main loop is a fill step.

The run waits for the traffic it expects (enough fill passes, every injection
sent, the last injected return code taken by the firmware and its receive
queue drained), with a generous wall-clock guard only against a hang, then
stops qemu and keeps what it saw in the run directory. Each `check NAME` reads
that and tests one behaviour.
"""

import argparse
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from elf_image import ElfImage  # noqa: E402

BANNER = b"Kelvora V01\r\n"
LINK_STARTUP = ["sendme", "bkcmd=2", "page 0"]
STARTUP_ZEROS = ["fuellstand.val=0", "fehlerInd.val=0", "leerInd.val=0", "feinInd.val=0",
                 "grobInd.val=0", "pumpeInd.val=0"]
# A fill step at an effective level of 127 (every level line low, no offset):
# pump on, both valves closed (127 is above 121), the level as text and as a
# bar scaled to 255 (127 * 100 / 255 rounds to 50).
FILL_STEP = ["pumpeInd.val=100", "feinInd.val=0", "grobInd.val=0", 'fuellstandn.txt="127 l"',
             "fuellstand.val=50"]
DISPLAY_STARTUP_FRAMES = ["000000ffffff", "88ffffff"]
CURRENT_PAGE_FRAME = "6600ffffff"  # the display's answer to "sendme"

PROBE_CODE = 0x1B  # the return code the last injections carry
JUNK_RUN = "55" * 150  # longer than the 99 bytes the receive queue holds, no terminator
PROBE = "ffffff%02xffffff" % PROBE_CODE  # a terminator for whatever junk is left, then the code
# (after the N-th command, bytes, what they stand for). The link takes at most
# one frame per pass of the main loop (five commands), so single frames come a
# pass apart. The junk run overflows the queue; bytes that find it full are
# lost, so the probes come four passes later, when the queue has dropped the
# run and holds at most its tail, and more than once.
INJECTIONS = [
    (2, "1affffff", "return code frame (invalid variable)"),
    (10, "65000101ffffff", "touch event: press"),
    (15, "65000100ffffff", "touch event: release"),
    (20, "3f2a", "stray bytes before a frame"),
    (25, "88ffffff", "ready frame (after the stray bytes)"),
    (30, "81", "a lone byte 0x81"),
    (35, "ffffff", "terminator after it"),
    (40, "65008101ffffff", "touch event with component id 0x81"),
    (45, "7181000000ffffff", "numeric data holding 0x81"),
    (50, "24ffffff", "serial buffer overflow frame"),
    (55, "6600ffffff", "current page frame"),
    (60, "1dffffff", "return code frame (EEPROM failed)"),
    (65, JUNK_RUN, "over-long junk run without terminator"),
] + [(after, PROBE, "terminator, then the probe return code") for after in (85, 95, 105, 115, 125)]
MIN_FILL_PASSES = 25
# One instruction = 2^ICOUNT_SHIFT ns of virtual time. At 0 a tick of the firmware
# takes many instructions, so qemu's I/O thread, which hands the firmware the
# bytes the virtual display sends, runs often within each wait of the main
# loop: an injection has arrived a pass after it was sent.
ICOUNT_SHIFT = 0
WALL_CLOCK_GUARD_S = 240  # hang guard only: the run itself depends on no clock
POLL_INTERVAL_S = 0.05
RESULT_FILE = "result.json"


def header_constant(path, name):
    """A number the firmware's headers define (`inline constexpr ... NAME = N;`),
    so that the test names none of them again."""
    with open(os.path.join(HERE, "..", "..", path), encoding="utf-8") as f:
        m = re.search(rf"\b{name}\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*;", f.read())
    if not m:
        raise SystemExit(f"{path}: no constant {name}")
    return int(m.group(1), 0)


USART3_EXCEPTION = (header_constant("platform/registers.h", "EXTERNAL_INTERRUPT_BASE")
                    + header_constant("platform/registers.h", "USART3_IRQ"))
SYSTICK_EXCEPTION = header_constant("platform/registers.h", "SYSTICK_EXCEPTION")
PRIORITY_BITS = header_constant("platform/registers.h", "NVIC_PRIO_BITS")
HSE_STARTUP_POLLS = header_constant("platform/system_clock.h", "HSE_STARTUP_POLLS")
# The receive queue: the ring of QUEUE_SIZE bytes, then read_offset and write_offset.
QUEUE_FIELDS_OFFSET = header_constant("display/nex_queue.h", "QUEUE_SIZE")


class Failure(Exception):
    pass


# ---- The run ------------------------------------------------------------------------------

class Qmp:
    """Minimal QMP client on a unix socket (reads guest memory, quits)."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise Failure("qemu's QMP socket did not come up")
                time.sleep(POLL_INTERVAL_S)
        self.buffer = b""
        self._reply()  # greeting
        self.command("qmp_capabilities")

    def _reply(self):
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                message = json.loads(line)
                if "event" not in message:
                    return message
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("qemu closed its QMP socket")
            self.buffer += chunk

    def command(self, name, **arguments):
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        reply = self._reply()
        if "error" in reply:
            raise Failure(f"QMP {name}: {reply['error']}")
        return reply.get("return")

    def read_words(self, address, count, width):
        unit = {1: "b", 4: "w"}[width]
        text = self.command("human-monitor-command", **{"command-line": f"xp /{count}x{unit} {address:#x}"})
        return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", text.split(":", 1)[1])]


def read_log(path):
    commands, frames = [], []
    if not os.path.exists(path):
        return commands, frames
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.endswith("\n"):
                break  # a line still being written
            entry = json.loads(line)
            if entry["kind"] == "cmd":
                commands.append(entry["text"])
            elif entry["kind"] == "frame":
                frames.append(entry["hex"].replace(" ", "").lower())
    return commands, frames


def data_symbol(elf, name):
    """Address of a variable of the firmware, also one of internal linkage
    (whose symbol carries its namespace: _ZN12_GLOBAL__N_1<len><name>E)."""
    candidates = {s.value for s in elf.symbols
                  if s.name == name or s.name.endswith(f"{len(name)}{name}E")}
    if len(candidates) != 1:
        raise Failure(f"{name}: {len(candidates)} symbols of that name in the image")
    return candidates.pop()


def start_virtual_display(program, log_path, deadline):
    args = [program, "--listen", "0", "--log", log_path]
    for after, data, _ in INJECTIONS:
        args += ["--inject", f"{after}:{data}"]
    display = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = ""
    while not line.endswith("\n"):
        remaining = deadline - time.monotonic()
        ready, _, _ = select.select([display.stdout], [], [], max(remaining, 0))
        if not ready:
            display.kill()
            raise Failure("virtual-display did not report its port")
        chunk = display.stdout.readline()
        if not chunk:
            raise Failure("virtual-display ended: " + display.stderr.read())
        line += chunk
    m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not m:
        display.kill()
        raise Failure(f"virtual-display said {line!r}")
    return display, int(m.group(1))


def run(args):
    for program in (args.qemu, args.virtual_display):
        if shutil.which(program) is None:
            raise Failure(f"{program} not found (the emulator test needs qemu-system-arm and the "
                          "host build's virtual-display: see tools/cross-build-and-emulator-test)")
    work = args.work_dir
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    elf = ElfImage(args.elf)
    lasterr_address = data_symbol(elf, "nex_lasterr")
    queue_address = data_symbol(elf, "nex_uart_input")

    paths = {name: os.path.join(work, name) for name in
             ("display.jsonl", "usart1.bin", "usart2.bin", "qemu.log", "qemu.stderr")}
    socket_dir = tempfile.mkdtemp(prefix="dosing-qmp-")  # short path for the unix socket
    qmp_path = os.path.join(socket_dir, "qmp.sock")
    started = time.monotonic()
    deadline = started + args.guard_seconds
    display, port = start_virtual_display(args.virtual_display, paths["display.jsonl"], deadline)
    qemu_args = [
        args.qemu, "-M", "stm32vldiscovery", "-nodefaults", "-display", "none",
        "-icount", f"shift={ICOUNT_SHIFT},align=off,sleep=off",
        "-kernel", args.elf,
        "-chardev", f"file,id=usart1,path={paths['usart1.bin']}", "-serial", "chardev:usart1",
        "-chardev", f"file,id=usart2,path={paths['usart2.bin']}", "-serial", "chardev:usart2",
        "-chardev", f"socket,id=usart3,host=127.0.0.1,port={port},nodelay=on", "-serial", "chardev:usart3",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-d", "unimp,guest_errors", "-trace", "nvic_acknowledge_irq", "-D", paths["qemu.log"],
    ]
    with open(paths["qemu.stderr"], "w") as qemu_stderr:
        qemu = subprocess.Popen(qemu_args, stdout=qemu_stderr, stderr=subprocess.STDOUT)
    state = {}
    try:
        qmp = Qmp(qmp_path, deadline)
        while True:
            if qemu.poll() is not None:
                raise Failure(f"qemu ended early ({qemu.returncode}): " + open(paths["qemu.stderr"]).read())
            commands, frames = read_log(paths["display.jsonl"])
            passes = max(0, (len(commands) - len(LINK_STARTUP) - len(STARTUP_ZEROS)) // len(FILL_STEP))
            lasterr = qmp.read_words(lasterr_address, 1, 1)[0]
            read_offset, write_offset = qmp.read_words(queue_address + QUEUE_FIELDS_OFFSET, 2, 4)
            state = {"commands": len(commands), "fill_passes": passes, "nex_lasterr": lasterr,
                     "read_offset": read_offset, "write_offset": write_offset}
            injected = len(commands) >= max(after for after, _, _ in INJECTIONS)
            if passes >= MIN_FILL_PASSES and injected and lasterr == PROBE_CODE \
                    and read_offset == write_offset:
                break
            if time.monotonic() > deadline:
                ring = qmp.read_words(queue_address, QUEUE_FIELDS_OFFSET, 1)
                raise Failure(f"hang guard: after {args.guard_seconds} s of wall time the expected "
                              f"traffic has not come: {state}; receive ring: {bytes(ring).hex()}")
            time.sleep(POLL_INTERVAL_S)
        try:
            qmp.command("quit")
        except Failure:
            pass
        qemu.wait(timeout=max(deadline - time.monotonic(), 1))
        display.wait(timeout=max(deadline - time.monotonic(), 1))
    finally:
        for process in (qemu, display):
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(socket_dir, ignore_errors=True)
    state["wall_seconds"] = round(time.monotonic() - started, 2)
    state["icount_shift"] = ICOUNT_SHIFT
    with open(os.path.join(work, RESULT_FILE), "w") as f:
        json.dump(state, f, indent=1)
    print(f"emulator run: {state}")
    print("the run goes through the clock set-up's internal-oscillator fall-back: "
          "qemu's STM32VL model has no RCC, so the crystal never reports ready")


# ---- The checks ------------------------------------------------------------------------------

def load(work):
    if not os.path.exists(os.path.join(work, RESULT_FILE)):
        raise Failure("no completed emulator run in " + work)
    commands, frames = read_log(os.path.join(work, "display.jsonl"))
    with open(os.path.join(work, "usart1.bin"), "rb") as f:
        usart1 = f.read()
    with open(os.path.join(work, "usart2.bin"), "rb") as f:
        usart2 = f.read()
    with open(os.path.join(work, "qemu.log"), encoding="latin-1") as f:
        qemu_log = f.read().splitlines()
    with open(os.path.join(work, RESULT_FILE)) as f:
        result = json.load(f)
    return {"commands": commands, "frames": frames, "usart1": usart1, "usart2": usart2,
            "qemu_log": qemu_log, "result": result}


def expect(condition, message):
    if not condition:
        raise Failure(message)


def check_console_carries_only_the_banner(run):
    expect(run["usart2"] == BANNER, f"console (USART2) carried {run['usart2']!r}, expected {BANNER!r}")


def check_echo_port_stays_silent(run):
    expect(run["usart1"] == b"", f"echo port (USART1) carried {run['usart1']!r}, expected nothing")


def check_display_gets_the_link_startup_then_six_zero_values(run):
    head = run["commands"][:len(LINK_STARTUP) + len(STARTUP_ZEROS)]
    expect(head == LINK_STARTUP + STARTUP_ZEROS,
           f"first commands {head}, expected {LINK_STARTUP + STARTUP_ZEROS}")


def check_every_pass_sends_the_five_fill_step_commands_for_level_127(run):
    rest = run["commands"][len(LINK_STARTUP) + len(STARTUP_ZEROS):]
    full = len(rest) // len(FILL_STEP)
    expect(full >= MIN_FILL_PASSES, f"{full} fill passes, expected at least {MIN_FILL_PASSES}")
    for n in range(full):
        group = rest[n * len(FILL_STEP):(n + 1) * len(FILL_STEP)]
        expect(group == FILL_STEP, f"fill pass {n + 1} sent {group}, expected {FILL_STEP}")
    tail = rest[full * len(FILL_STEP):]
    expect(tail == FILL_STEP[:len(tail)], f"the pass cut off by the end of the run sent {tail}")


def check_display_frames_reach_the_receive_interrupt(run):
    frames = run["frames"]
    expected = DISPLAY_STARTUP_FRAMES + [CURRENT_PAGE_FRAME] + [data for _, data, _ in INJECTIONS]
    expect(frames == expected, f"the virtual display sent {frames}, expected {expected}")
    # Bytes sent at connect may arrive before the firmware has switched its
    # port on (qemu's model drops them then); every later byte raises the
    # receive interrupt once.
    later = sum(len(f) // 2 for f in frames[len(DISPLAY_STARTUP_FRAMES):])
    total = sum(len(f) // 2 for f in frames)
    taken = sum(1 for line in run["qemu_log"] if re.search(rf"acknowledge IRQ: {USART3_EXCEPTION}\b", line))
    expect(later <= taken <= total,
           f"the receive interrupt ran {taken} times for {later} to {total} bytes sent to the firmware")
    result = run["result"]
    expect(result["nex_lasterr"] == PROBE_CODE,
           f"nex_lasterr is {result['nex_lasterr']:#x}, expected the last injected code {PROBE_CODE:#x}")
    expect(result["read_offset"] == result["write_offset"], f"receive queue not drained: {result}")
    print(f"receive interrupt taken {taken} times for {later} bytes sent after start-up; the frame "
          f"reader took the last injected return code ({PROBE_CODE:#x}) after the 0x81 bytes and "
          "the over-long junk run, and the queue is empty")


def check_only_the_tick_and_the_receive_interrupt_run_at_their_priorities(run):
    taken = {}
    for line in run["qemu_log"]:
        m = re.search(r"acknowledge IRQ: (\d+) now active \(prio (-?\d+)\)", line)
        if m:
            taken.setdefault(int(m.group(1)), set()).add(int(m.group(2)))
    expect(set(taken) == {SYSTICK_EXCEPTION, USART3_EXCEPTION}, f"exceptions taken: {taken}")
    # Priorities as the core holds them, the implemented bits at the top of
    # the byte: the tick at the lowest level, the receive interrupt at 0.
    lowest = ((1 << PRIORITY_BITS) - 1) << (8 - PRIORITY_BITS)
    expect(taken[SYSTICK_EXCEPTION] == {lowest}, f"tick at priority {taken[SYSTICK_EXCEPTION]}")
    expect(taken[USART3_EXCEPTION] == {0}, f"receive interrupt at priority {taken[USART3_EXCEPTION]}")


# What qemu's log may hold besides the interrupts it traces: the blocks its
# STM32VL model leaves unimplemented (RCC, the GPIO ports, the flash interface,
# the independent watchdog the firmware starts and feeds) and DBGMCU_CR
# (0xE0042004), which it does not map, read and written back once at start-up.
# Any other line is a fault of the firmware or of the test.
EXPECTED_QEMU_LOG = (
    r"nvic_acknowledge_irq ",
    r"(RCC|GPIO[A-C]|Flash Int|IWDG): unimplemented device (read |write)",
    r"(Read|Write) of unassigned area of PPB: offset 0x42004$",
)


def check_clock_setup_takes_the_internal_oscillator_fallback(run):
    rcc_cr_reads = sum(1 for line in run["qemu_log"]
                       if line.startswith("RCC: unimplemented device read") and "offset 0x000)" in line)
    errors = [line for line in run["qemu_log"]
              if line.strip() and not any(re.match(pattern, line) for pattern in EXPECTED_QEMU_LOG)]
    # Unmodelled registers read 0: the crystal's ready flag never comes, so the
    # clock set-up spends all its polls on it and stays on the internal oscillator.
    expect(rcc_cr_reads >= HSE_STARTUP_POLLS,
           f"RCC_CR read {rcc_cr_reads} times, fewer than the {HSE_STARTUP_POLLS} polls of the crystal")
    expect(not errors, "qemu reported: " + "; ".join(errors[:5]))
    print(f"RCC not modelled: RCC_CR read {rcc_cr_reads} times (the crystal polled {HSE_STARTUP_POLLS} "
          "times without a ready flag), so the clock set-up stayed on the internal oscillator and "
          "the firmware ran on")


CHECKS = {name[len("check_"):]: function for name, function in globals().items()
          if name.startswith("check_")}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="action", required=True)
    r = sub.add_parser("run")
    r.add_argument("--qemu", default="qemu-system-arm")
    r.add_argument("--elf", required=True)
    r.add_argument("--virtual-display", required=True)
    r.add_argument("--work-dir", required=True)
    r.add_argument("--guard-seconds", type=float, default=WALL_CLOCK_GUARD_S)
    c = sub.add_parser("check")
    c.add_argument("name", choices=sorted(CHECKS))
    c.add_argument("--work-dir", required=True)
    sub.add_parser("list")
    args = ap.parse_args()
    try:
        if args.action == "run":
            run(args)
        elif args.action == "list":
            print("\n".join(sorted(CHECKS)))
        else:
            CHECKS[args.name](load(args.work_dir))
            print(f"ok: {args.name}")
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
