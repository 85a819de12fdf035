#!/usr/bin/env python3
"""Terminal input through a pseudo-terminal: a terminal is read line by line, so each
line's output comes before the next line is typed; -W interactive does the same for any
input; standard output that is not a terminal stays fully buffered without it; a terminal
stream stays in line mode when RS changes; long lines and NUL bytes survive line mode.

Usage: records_tty.py KESH      (exit status 0 = pass)
"""
import os
import pty
import select
import subprocess
import sys
import time
import tty

KESH = sys.argv[1]
failures = []


def check(name, cond, detail=""):
    if not cond:
        failures.append(f"{name}: {detail}")


def read_until(fd, want: bytes, timeout=5.0) -> bytes:
    """Reads from fd until `want` has been seen or the time is up."""
    got = b""
    end = time.time() + timeout
    while want not in got and time.time() < end:
        r, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
        if not r:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def quiet_for(fd, seconds) -> bytes:
    """Whatever arrives on fd within the given time."""
    got = b""
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
        if not r:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        got += chunk
    return got


def start(args, stdout_tty, raw=False):
    master, slave = pty.openpty()
    if raw:
        tty.setraw(slave)
    else:
        # No echo, so that the master shows only the program's output.
        attrs = tty.tcgetattr(slave)
        attrs[3] &= ~tty.ECHO
        tty.tcsetattr(slave, tty.TCSANOW, attrs)
    out_r = None
    if stdout_tty:
        proc = subprocess.Popen([KESH] + args, stdin=slave, stdout=slave, stderr=subprocess.PIPE)
        out_fd = master
    else:
        out_r, out_w = os.pipe()
        proc = subprocess.Popen([KESH] + args, stdin=slave, stdout=out_w, stderr=subprocess.PIPE)
        os.close(out_w)
        out_fd = out_r
    os.close(slave)
    return proc, master, out_fd, out_r


def finish(proc, master, out_r, name):
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        failures.append(f"{name}: kesh did not end after end of input")
    err = proc.stderr.read()
    check(name, proc.returncode == 0, f"status {proc.returncode}, stderr {err!r}")
    os.close(master)
    if out_r is not None:
        os.close(out_r)


def eof(master):
    os.write(master, b"\x04")


# A terminal on standard input and output: each line is answered before the next.
name = "terminal line by line"
proc, master, out, out_r = start(['{ print NR ": " $0 }'], stdout_tty=True)
os.write(master, b"first\n")
got = read_until(out, b"1: first")
check(name, b"1: first" in got, f"no answer to the first line, got {got!r}")
os.write(master, b"second\n")
got = read_until(out, b"2: second")
check(name, b"2: second" in got, f"no answer to the second line, got {got!r}")
eof(master)
finish(proc, master, out_r, name)

# -W interactive with output to a pipe: the output of each line arrives at once.
name = "interactive to a pipe"
proc, master, out, out_r = start(["-W", "interactive", '{ print "got " $1 }'], stdout_tty=False)
for word in (b"alpha", b"beta", b"gamma"):
    os.write(master, word + b" x\n")
    got = read_until(out, b"got " + word)
    check(name, b"got " + word in got, f"no output for {word!r} before the next line: {got!r}")
eof(master)
finish(proc, master, out_r, name)

# Without -W interactive, output to a pipe is fully buffered: it appears at the end.
name = "buffered output to a pipe"
proc, master, out, out_r = start(['{ print "seen " $0 }'], stdout_tty=False)
os.write(master, b"one\n")
early = quiet_for(out, 0.7)
check(name, early == b"", f"output appeared before the end: {early!r}")
eof(master)
rest = read_until(out, b"seen one")
check(name, rest == b"seen one\n", f"final output {rest!r}")
finish(proc, master, out_r, name)

# A terminal stream stays in line mode when RS changes: each line is still a record.
name = "RS change on a terminal"
proc, master, out, out_r = start(['{ RS = ";"; print "[" $0 "]" }'], stdout_tty=True)
os.write(master, b"a;b\n")
got = read_until(out, b"[a;b]")
check(name, b"[a;b]" in got, f"got {got!r}")
os.write(master, b"c;d\n")
got = read_until(out, b"[c;d]")
check(name, b"[c;d]" in got, f"got {got!r}")
eof(master)
finish(proc, master, out_r, name)

# Raw terminal: a line longer than 8192 bytes is one record, NUL bytes are kept.
name = "long line and NUL bytes in line mode"
proc, master, out, out_r = start(['{ print length($0) ":" NF } NR == 2 { exit }'],
                                 stdout_tty=True, raw=True)
os.write(master, b"x" * 20000 + b" y\n")
got = read_until(out, b"\n")
check(name, got == b"20002:2\n", f"long line gave {got!r}")
os.write(master, b"a\x00b c\n")
got = read_until(out, b"\n")
check(name, got == b"5:2\n", f"line with NUL gave {got!r}")
finish(proc, master, out_r, name)

# -W interactive on a pipe: every line is a record whatever RS is.
name = "interactive pipe input"
r = subprocess.run([KESH, "-W", "interactive", "-v", "RS=;", '{ print NR ":" $0 }'],
                   input=b"a;b\nc\n", capture_output=True, timeout=10)
check(name, r.stdout == b"1:a;b\n2:c\n" and r.returncode == 0, f"got {r.stdout!r} {r.stderr!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
