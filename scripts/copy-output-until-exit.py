#!/usr/bin/python3
"""Runs a command, copies its standard output and error to ours while it runs, and ends with it.
Wine forks its helper processes (the desktop process explorer.exe, conhost.exe) from the program that
needs them, and they keep the program's output open after it has ended: a caller that reads the output
to its end (CTest, gtest_discover_tests) would wait for ever. Here the output ends with the program.
usage: copy-output-until-exit.py COMMAND [ARGS...]"""
import os
import selectors
import signal
import subprocess
import sys

child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
for sig in (signal.SIGINT, signal.SIGTERM):
    signal.signal(sig, lambda number, _: child.send_signal(number))

targets = {child.stdout.fileno(): sys.stdout.buffer, child.stderr.fileno(): sys.stderr.buffer}
selector = selectors.DefaultSelector()
for fd in targets:
    os.set_blocking(fd, False)
    selector.register(fd, selectors.EVENT_READ)


def copy(fd):
    """Copies what the pipe holds now; forgets the pipe at its end."""
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return
        if not data:
            selector.unregister(fd)
            return
        targets[fd].write(data)
        targets[fd].flush()


while selector.get_map():
    ended = child.poll() is not None
    for key, _ in selector.select(timeout=0.1):
        copy(key.fd)
    if ended:
        # Whatever the program wrote is in the pipes by now; what its helpers hold open is left.
        for fd in list(selector.get_map()):
            copy(fd)
        break

code = child.wait()
sys.exit(128 - code if code < 0 else code)
