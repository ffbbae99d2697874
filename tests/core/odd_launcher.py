#!/usr/bin/python3
"""odd_launcher.py CLOSED COMMAND...

Starts COMMAND the way some launchers start programs: with SIGCHLD ignored
(which survives execve) and the standard descriptors named in CLOSED (such
as "01", or "-" for none) closed.
"""
import os
import signal
import sys

signal.signal(signal.SIGCHLD, signal.SIG_IGN)
for fd in sys.argv[1].strip("-"):
    os.close(int(fd))
os.execv(sys.argv[2], sys.argv[2:])
