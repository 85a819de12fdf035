#!/usr/bin/env python3
"""Command pipes as pipes: commands run alongside kesh and stream, nothing
written to them is lost, close gives their statuses, many can be open, none
leaves a file or a descriptor behind, and broken pipes end quietly.

No check depends on timing: a command that did not stream would leave kesh
waiting, which the generous timeouts turn into a failure.

Usage: builtins_pipes.py KESH   (exit 0 = pass)
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

KESH = os.path.abspath(sys.argv[1])
TIMEOUT = 120
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def env_with(**extra):
    env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for v in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if v in os.environ:
            env[v] = os.environ[v]
    env.update(extra)
    return env


def run(program, cwd, *operands, stdin=b"", **extra):
    return subprocess.run([KESH, program, *operands], input=stdin, capture_output=True,
                          env=env_with(**extra), cwd=cwd, timeout=TIMEOUT)


def expect(program, cwd, stdout, what, status=0):
    p = run(program, cwd)
    check((p.returncode, p.stdout.decode(), p.stderr) == (status, stdout, b""),
          f"{what}: status {p.returncode}, stdout {p.stdout[:200]!r}, stderr {p.stderr[:200]!r}")


def read(path):
    with open(path) as f:
        return f.read()


def started(program, cwd, **extra):
    """kesh running the program, once it has written a line to standard error."""
    proc = subprocess.Popen([KESH, program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=cwd, env=env_with(**extra))
    proc.ready = proc.stderr.readline()
    return proc


def finish(proc, stdin=b""):
    out, err = proc.communicate(stdin, timeout=TIMEOUT)
    return proc.returncode, out, err


def descriptors(pid):
    return sorted(int(n) for n in os.listdir(f"/proc/{pid}/fd"))


with tempfile.TemporaryDirectory() as tmp:
    # Streaming: commands that never end, or end much later, are read as they write.
    expect('BEGIN { "yes" | getline x; r = close("yes"); print x, r }', tmp, "y 0\n",
           "yes | getline")
    expect('BEGIN { c = "seq 1 1000000000"; for (i = 0; i < 3; i++) { c | getline x; print x }'
           ' print close(c) }', tmp, "1\n2\n3\n0\n", "three lines of seq")

    # An output command gets a line at fflush while kesh runs: the command passes
    # it on through a FIFO that an input command reads. Without streaming kesh
    # would wait for the line for ever.
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    expect('BEGIN { out = "cat > fifo"; print "ping" | out; fflush(out)\n'
           '    "cat fifo" | getline got; print "got", got\n'
           '    print "after" | out; close(out); "cat fifo" | getline more; print more, close("cat fifo") }',
           tmp, "got ping\nafter 0\n", "fflush reaches a running command")
    os.unlink(fifo)

    # Nothing lost: a command still open at exit gets everything and has ended
    # when kesh has, also when a run-time error ends the run.
    for end, status in (("", 0), ("exit", 0), ("exit 4", 4), ("x = $-1", 2)):
        program = 'BEGIN { print "precious" | "cat > f"; ' + end + " }"
        p = run(program, tmp)
        check(p.returncode == status and read(os.path.join(tmp, "f")) == "precious\n",
              f"precious at {end or 'the end'}: {p.returncode} {p.stderr!r}")
        os.unlink(os.path.join(tmp, "f"))
    # Killed after fflush, kesh has handed the line over.
    proc = started('BEGIN { print "precious" | "cat > f"; fflush("cat > f")\n'
                   '    print "ready" > "/dev/stderr"; getline z < "-" }', tmp)
    proc.send_signal(signal.SIGTERM)
    status, _, _ = finish(proc)
    check(status == -signal.SIGTERM, f"SIGTERM: status {status}")
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and (not os.path.exists(os.path.join(tmp, "f"))
                                           or read(os.path.join(tmp, "f")) != "precious\n"):
        time.sleep(0.05)
    check(read(os.path.join(tmp, "f")) == "precious\n", "precious after SIGTERM")
    os.unlink(os.path.join(tmp, "f"))
    expect('BEGIN { for (i = 100000; i > 0; i--) print i | "sort -n > s"; close("sort -n > s")\n'
           '    while ((getline x < "s") > 0) if (x != ++n) bad++; print n, bad + 0 }',
           tmp, "100000 0\n", "sorted lines complete after close")

    # Statuses, as system gives them; a command that kesh stops reading early is
    # not a failure.
    with open(os.path.join(tmp, "big"), "w") as f:
        f.write("line of some text\n" * 600000)
    expect('BEGIN { print "x" | "exit 3"; print close("exit 3")\n'
           '    print "x" | "kill -KILL $$"; print close("kill -KILL $$")\n'
           '    "kill -KILL $$" | getline; print close("kill -KILL $$")\n'
           '    "cat big" | getline; print close("cat big")\n'
           '    "exit 5" | getline; print close("exit 5") }',
           tmp, "3\n265\n265\n0\n5\n", "statuses")

    # A command that does not exist, or stops reading, while kesh writes megabytes:
    # no hang and no error for kesh, at close and at exit.
    expect('BEGIN { for (i = 0; i < 100000; i++) print i | "no-such-command 2>/dev/null"\n'
           '    print close("no-such-command 2>/dev/null") }', tmp, "127\n", "missing command")
    expect('BEGIN { for (i = 0; i < 1000000; i++) print "line", i | "head -1"; print close("head -1") }',
           tmp, "line 0\n0\n", "head -1 closed early")
    expect('BEGIN { for (i = 0; i < 1000000; i++) print "line", i | "head -1" }',
           tmp, "line 0\n", "head -1 at exit")

    # Many commands at once; each gets its own line.
    p = run('BEGIN { for (i = 0; i < 100; i++) print i | ("cat > out" i)\n'
            '    for (i = 0; i < 100; i++) { ("echo " i) | getline x; s += x } print s }', tmp)
    check(p.returncode == 0 and p.stdout == b"4950\n" and p.stderr == b"",
          f"100 pipes: {p.returncode} {p.stdout!r} {p.stderr[:200]!r}")
    check(all(read(os.path.join(tmp, f"out{i}")) == f"{i}\n" for i in range(100)),
          "100 pipes: a file lacks its line")

# No file in the current directory or in TMPDIR before, during or after a run;
# KESHTMPDIR is not read.
with tempfile.TemporaryDirectory() as tmp:
    cwd, tdir = os.path.join(tmp, "cwd"), os.path.join(tmp, "tmp")
    os.mkdir(cwd)
    os.mkdir(tdir)
    p = run('BEGIN { print "x" | "cat > /dev/null"; "echo y" | getline y\n'
            '    while ((("ls -A; ls -A " t) | getline f) > 0) print f\n'
            '    print "b\\na" | "sort"; close("sort"); system("") }', cwd, "-v", "t=" + tdir,
            TMPDIR=tdir, KESHTMPDIR=tdir + "/")
    check(p.stdout == b"a\nb\n" and p.stderr == b"", f"files while running: {p.stdout!r}")
    check(os.listdir(cwd) == [] and os.listdir(tdir) == [], "files left after the run")

with tempfile.TemporaryDirectory() as tmp:
    # Descriptors: after pipes and files are closed kesh holds what it held
    # before any was opened; while they are open a command sees none of them.
    WAIT = 'print "ready" > "/dev/stderr"; getline z < "-"'
    base = started("BEGIN { " + WAIT + " }", tmp)
    expected = descriptors(base.pid)
    finish(base)
    proc = started('BEGIN { for (i = 0; i < 20; i++) { print i | ("cat > o" i); print i > ("f" i)\n'
                   '        ("echo " i) | getline x; getline y < ("f" 0) }\n'
                   '    ls = "ls /proc/$$/fd"; while ((ls | getline n) > 0) busy = busy " " n; close(ls)\n'
                   '    for (i = 0; i < 20; i++) { close("cat > o" i); close("f" i); close("echo " i) }\n'
                   '    while ((ls | getline n) > 0) idle = idle " " n\n'
                   '    print busy; print idle; ' + WAIT + " }", tmp)
    held = descriptors(proc.pid)
    status, out, err = finish(proc)
    check(held == expected, f"descriptors after close: {held}, at start {expected}")
    lines = out.decode().split("\n")
    check(status == 0 and len(lines) == 3 and lines[0] == lines[1] and lines[0].startswith(" 0 1"),
          f"a command's descriptors with others open: {out!r} {err!r}")

    # Out of descriptors, opening a file or a command is fatal.
    for i in range(40):
        with open(os.path.join(tmp, "g%d" % i), "w") as f:
            f.write("line\n")
    # The leak checker needs descriptors of its own at exit.
    low_fd_env = env_with()
    low_fd_env["ASAN_OPTIONS"] = low_fd_env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    for what, program, message in (
            ("file", 'BEGIN { for (i = 0; i < 40; i++) getline x < ("g" i) }', 'cannot open "g'),
            ("command", 'BEGIN { for (i = 0; i < 40; i++) ("echo " i) | getline x }',
             'cannot open "echo ')):
        p = subprocess.run(["sh", "-c", 'ulimit -n 16; exec "$0" "$1"', KESH, program],
                           capture_output=True, cwd=tmp, env=low_fd_env, timeout=TIMEOUT)
        err = p.stderr.decode()
        check(p.returncode == 2 and message in err
              and err.endswith(" for input (Too many open files)\n"),
              f"descriptors, {what}: status {p.returncode}, stderr {err!r}")

    # Standard input closed: getline from "-" or "/dev/stdin" gives -1.
    p = subprocess.run(["sh", "-c", 'exec "$0" "$1" <&-', KESH,
                        'BEGIN { print (getline x < "-"), (getline y < "/dev/stdin") }'],
                       capture_output=True, cwd=tmp, env=env_with(), timeout=TIMEOUT)
    check((p.returncode, p.stdout, p.stderr) == (0, b"-1 -1\n", b""), f"stdin closed: {p!r}")

    # A reader of standard output that goes away ends kesh by SIGPIPE, quietly,
    # with output commands open; they still get what was written to them.
    with open(os.path.join(tmp, "big"), "w") as f:
        f.write("line of some text\n" * 400000)
    kesh = subprocess.Popen([KESH, 'NR == 1 { print "first" | "cat > got" } { print }', "big"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp,
                            env=env_with())
    head = subprocess.run(["head", "-1"], stdin=kesh.stdout, capture_output=True,
                          timeout=TIMEOUT)
    kesh.stdout.close()
    err = kesh.stderr.read()
    kesh.wait(timeout=TIMEOUT)
    kesh.stderr.close()
    check(head.stdout == b"line of some text\n", f"SIGPIPE: head read {head.stdout[:40]!r}")
    check(kesh.returncode == -signal.SIGPIPE and err == b"",
          f"SIGPIPE: status {kesh.returncode}, stderr {err!r}")
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and read(os.path.join(tmp, "got")) != "first\n":
        time.sleep(0.05)
    check(read(os.path.join(tmp, "got")) == "first\n", "SIGPIPE: the command lost its line")

    # Started with SIGPIPE ignored, kesh still gives its commands the default action.
    p = subprocess.run([KESH, 'BEGIN { "grep ^SigIgn: /proc/self/status" | getline s; print s }'],
                       capture_output=True, cwd=tmp, env=env_with(), timeout=TIMEOUT,
                       preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    fields = p.stdout.decode().split()
    check(len(fields) == 2 and not int(fields[1], 16) & (1 << (signal.SIGPIPE - 1)),
          f"SIGPIPE in a command: {p.stdout!r} {p.stderr!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
