#!/usr/bin/env python3
"""Tests of the board build's flash and debug targets (flash-serial,
flash-stlink, debug-stlink), run through the build as a user runs them.

Without their tools the targets still exist and stop with the package to
install. With stub programs of the same names first on PATH, each stub writes
the arguments it was called with, one a line, to a file the test reads: the
right image, port and options. The build directory, its image and the
configured serial port come from the environment (BUILD_DIR, IMAGE_ELF,
IMAGE_BIN, DEFAULT_SERIAL_PORT, CMAKE), as the build passes them."""

import os
import shutil
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ["BUILD_DIR"]
ELF = os.environ["IMAGE_ELF"]
BIN = os.environ["IMAGE_BIN"]
DEFAULT_PORT = os.environ["DEFAULT_SERIAL_PORT"]
CMAKE = os.environ.get("CMAKE", "cmake")

# A stub that records its arguments and its process id, then does what the
# real tool would do for the script: openocd opens its gdb port and runs until
# it is stopped; the others return at once.
STUB = """#!/bin/sh
printf '%s\\n' "$@" > "{log}/{name}.args"
echo $$ > "{log}/{name}.pid"
{then}
"""
OPENOCD_SERVING = 'echo "Info : Listening on port 3333 for gdb connections"; exec sleep 600'


def path_without(program):
    """PATH less its folders that hold `program`; None when one of those also
    holds what the build itself needs (then the tool cannot be hidden)."""
    kept = []
    for folder in os.environ["PATH"].split(os.pathsep):
        if os.path.exists(os.path.join(folder, program)):
            if os.path.exists(os.path.join(folder, os.path.basename(CMAKE))):
                return None
            continue
        kept.append(folder)
    return os.pathsep.join(kept)


class BenchTargets(unittest.TestCase):
    def setUp(self):
        self.stubs = tempfile.mkdtemp(prefix="bench-stubs-")
        self.addCleanup(shutil.rmtree, self.stubs)

    def clear_stubs(self):
        for name in os.listdir(self.stubs):
            os.remove(os.path.join(self.stubs, name))

    def stub(self, name, then="exit 0"):
        path = os.path.join(self.stubs, name)
        with open(path, "w") as f:
            f.write(STUB.format(log=self.stubs, name=name, then=then))
        os.chmod(path, 0o755)

    def build(self, target, path=None, **env):
        environment = dict(os.environ, **env)
        environment.pop("DOSING_SERIAL_PORT", None)
        environment.update(env)
        environment["PATH"] = self.stubs + os.pathsep + (path or os.environ["PATH"])
        r = subprocess.run([CMAKE, "--build", BUILD_DIR, "--target", target], env=environment,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def called_with(self, name):
        with open(os.path.join(self.stubs, f"{name}.args")) as f:
            return f.read().splitlines()

    def test_without_its_tool_a_target_names_the_package_to_install(self):
        for target, program, package, present in (
                ("flash-serial", "stm32flash", "stm32flash", ()),
                ("flash-stlink", "openocd", "openocd", ()),
                ("debug-stlink", "openocd", "openocd", ("gdb-multiarch",)),
                ("debug-stlink", "gdb-multiarch", "gdb-multiarch", ("openocd",))):
            with self.subTest(target=target, missing=program):
                self.clear_stubs()  # a stub left by the case before would stand in for the missing tool
                path = path_without(program)
                if path is None:
                    self.skipTest(f"{program} is installed beside cmake: it cannot be hidden")
                for other in present:
                    self.stub(other)
                code, out = self.build(target, path)
                self.assertNotEqual(code, 0, out)
                self.assertIn(f"{target}: {program} is not installed: sudo apt-get install {package}", out)
                self.assertIn("nothing needs to be configured again", out)

    def test_flash_serial_writes_verifies_and_starts_the_binary_on_the_port(self):
        self.stub("stm32flash")
        for env, port in (({}, DEFAULT_PORT), ({"DOSING_SERIAL_PORT": "/dev/ttyACM3"}, "/dev/ttyACM3")):
            with self.subTest(port=port):
                code, out = self.build("flash-serial", **env)
                self.assertEqual(code, 0, out)
                self.assertEqual(self.called_with("stm32flash"), ["-w", BIN, "-v", "-g", "0", port])

    def test_flash_targets_first_pass_the_size_report_and_the_stack_check(self):
        self.stub("stm32flash")
        code, out = self.build("flash-serial")
        self.assertEqual(code, 0, out)
        self.assertIn("Size report and stack check of dosing.elf", out)

    def test_flash_stlink_programs_verifies_and_resets_the_elf(self):
        self.stub("openocd")
        code, out = self.build("flash-stlink")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.called_with("openocd"),
                         ["-f", "interface/stlink.cfg", "-f", "target/stm32f1x.cfg",
                          "-c", f"program {ELF} verify reset exit"])

    def test_debug_stlink_runs_gdb_on_openocd_to_main_then_stops_openocd(self):
        self.stub("openocd", then=OPENOCD_SERVING)
        self.stub("gdb-multiarch")
        code, out = self.build("debug-stlink")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.called_with("openocd"),
                         ["-f", "interface/stlink.cfg", "-f", "target/stm32f1x.cfg"])
        self.assertEqual(self.called_with("gdb-multiarch"),
                         [ELF, "-ex", "target extended-remote :3333", "-ex", "monitor reset halt",
                          "-ex", "load", "-ex", "tbreak main", "-ex", "continue"])
        with open(os.path.join(self.stubs, "openocd.pid")) as f:
            openocd = int(f.read())
        with self.assertRaises(ProcessLookupError):
            os.kill(openocd, 0)  # stopped once gdb has ended

    def test_debug_stlink_stops_when_openocd_finds_no_st_link(self):
        self.stub("openocd", then='echo "Error: open failed"; exit 1')
        self.stub("gdb-multiarch")
        code, out = self.build("debug-stlink")
        self.assertNotEqual(code, 0)
        self.assertIn("debug-stlink: openocd stopped (is the ST-Link connected?)", out)
        self.assertIn("Error: open failed", out)
        self.assertFalse(os.path.exists(os.path.join(self.stubs, "gdb-multiarch.args")))


if __name__ == "__main__":
    unittest.main()
