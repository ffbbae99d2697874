#!/usr/bin/python3
"""on_pty.py BOUND TYPED COMMAND...

Runs COMMAND on a fresh pseudo-terminal as the leader of the session whose
controlling terminal it is (as a login shell would be), types TYPED there,
and copies what the terminal shows to our standard output. After BOUND
seconds the command is killed. Exit status: the command's, or 124 once
killed at the bound.
"""
import os
import pty
import select
import signal
import sys
import time

bound = float(sys.argv[1])
typed = sys.argv[2].encode().decode("unicode_escape").encode()
command = sys.argv[3:]
pid, master = pty.fork()
if pid == 0:
    os.execv(command[0], command)
os.write(master, typed)
end = time.monotonic() + bound
shown = b""
killed = False
while True:
    left = end - time.monotonic()
    if left <= 0:
        os.kill(pid, signal.SIGKILL)
        killed = True
        break
    ready, _, _ = select.select([master], [], [], left)
    if not ready:
        continue
    try:
        data = os.read(master, 65536)
    except OSError:  # EIO: the terminal's last user has gone
        break
    if not data:
        break
    shown += data
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(shown)
sys.stdout.flush()
sys.exit(124 if killed else os.waitstatus_to_exitcode(status) & 0xFF)
