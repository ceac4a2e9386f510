#!/usr/bin/env python3
"""gdb's Ctrl-C (the interrupt byte 0x03) stops a running core, which then
answers as a stopped one, and a detach lets the run go on to its end.
gdb's batch mode cannot send the byte, so the packets are sent here.

  interrupt_test.py DOSING_SIM IMAGE SCENARIO
"""
import re
import socket
import subprocess
import sys


def packet(data):
    return b"$" + data + b"#" + b"%02x" % (sum(data) & 0xFF)


def main():
    sim, image, scenario = sys.argv[1:4]
    proc = subprocess.Popen([sim, "--image", image, "--gdb", "0", "--gdb-wait", "--view", "none",
                             "--scenario", scenario, "--until", "60s"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        port = None
        for line in proc.stdout:
            found = re.search(rb"gdb server on 127\.0\.0\.1:(\d+)", line)
            if found:
                port = int(found.group(1))
                break
        assert port, "no gdb server"
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # as gdb does: the byte goes at once
        stream = s.makefile("rb")

        def reply():
            while stream.read(1) != b"$":
                pass
            data = b""
            while (c := stream.read(1)) != b"#":
                data += c
            stream.read(2)
            return data

        s.sendall(packet(b"QStartNoAckMode"))
        assert reply() == b"OK"
        s.sendall(packet(b"c"))
        s.sendall(b"\x03")
        stop = reply()
        assert stop.startswith(b"T02"), stop
        s.sendall(packet(b"?"))
        assert reply() == stop, "the stop is kept for '?'"
        s.sendall(packet(b"qRcmd," + b"time".hex().encode()))
        assert reply().startswith(b"O"), "monitor output"
        assert reply() == b"OK"
        s.sendall(packet(b"D"))
        assert reply() == b"OK"
        s.close()
        out = proc.stdout.read()
        status = proc.wait(timeout=60)
        assert status == 0, (status, out)
        assert b"Summary at 60.000000s" in out, out
        print("passed: interrupt")
    finally:
        if proc.poll() is None:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
