#!/usr/bin/env python3
"""The temporary files of command pipes: where they go, how they are made, and
that none is left behind after any kind of end.

Usage: builtins_tempfiles.py KESH   (exit 0 = pass)
"""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time

KESH = os.path.abspath(sys.argv[1])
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


def run(program, tmp, *operands, stdin=b"", **extra):
    return subprocess.run([KESH, program, *operands], input=stdin, capture_output=True,
                          env=env_with(KESHTMPDIR=tmp + "/", **extra), cwd=tmp, timeout=60)


def leftovers(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith("KESH"))


# A program that keeps an output and an input command open until it ends.
OPEN_BOTH = 'BEGIN { print "x" | "cat >/dev/null"; "echo hi" | getline y }'

# Every end of a run leaves the directory as it found it.
with tempfile.TemporaryDirectory() as tmp:
    ends = {
        "normal end": OPEN_BOTH,
        "exit status": OPEN_BOTH[:-1] + "; exit 4 }",
        "closed": 'BEGIN { print "x" | "cat"; close("cat"); "echo" | getline; close("echo") }',
        "run-time error": OPEN_BOTH[:-1] + "; x = $-1 }",
        "regular expression error": OPEN_BOTH[:-1] + '; r = "("; x = "a" ~ r }',
        "output file failure": OPEN_BOTH[:-1] + '; print "x" > "/no/such/dir/f" }',
    }
    for what, program in ends.items():
        p = run(program, tmp)
        check(leftovers(tmp) == [], f"{what}: files left {leftovers(tmp)} ({p.stderr!r})")
    p = run(OPEN_BOTH[:-1] + "; exit 4 }", tmp)
    check(p.returncode == 4, f"exit status kept: {p.returncode}")

# Ended by a signal while a command stream is open (SIGABRT stands for a
# failed consistency check): the files go, the signal ends kesh (default
# action, so the exit status shows the signal).
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGABRT):
    with tempfile.TemporaryDirectory() as tmp:
        program = OPEN_BOTH[:-1] + '; print "ready" > "/dev/stderr"; getline z < "-" }'
        proc = subprocess.Popen([KESH, program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=tmp,
                                env=env_with(KESHTMPDIR=tmp + "/"))
        proc.stderr.readline()
        check(len(leftovers(tmp)) == 2, f"{sig.name}: two files while running: {leftovers(tmp)}")
        proc.send_signal(sig)
        proc.wait(timeout=30)
        proc.stdin.close()
        proc.stdout.close()
        proc.stderr.close()
        check(proc.returncode == -sig, f"{sig.name}: status {proc.returncode}")
        check(leftovers(tmp) == [], f"{sig.name}: files left {leftovers(tmp)}")

# A reader that goes away: kesh ends by SIGPIPE, quietly, and removes its files.
with tempfile.TemporaryDirectory() as tmp:
    big = os.path.join(tmp, "big")
    with open(big, "w") as f:
        f.write("line of some text\n" * 400000)
    program = 'BEGIN { print "x" | "cat >/dev/null"; "echo hi" | getline y } { print }'
    kesh = subprocess.Popen([KESH, program, big], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=tmp, env=env_with(KESHTMPDIR=tmp + "/"))
    head = subprocess.run(["head", "-1"], stdin=kesh.stdout, capture_output=True, timeout=60)
    kesh.stdout.close()
    err = kesh.stderr.read()
    kesh.wait(timeout=60)
    check(head.stdout == b"line of some text\n", f"SIGPIPE: head read {head.stdout[:40]!r}")
    check(kesh.returncode == -signal.SIGPIPE, f"SIGPIPE: status {kesh.returncode}")
    check(err == b"", f"SIGPIPE: stderr {err!r}")
    check(leftovers(tmp) == [], f"SIGPIPE: files left {leftovers(tmp)}")

# Names carry the process id and the command number; files are 0600.
with tempfile.TemporaryDirectory() as tmp:
    program = """BEGIN {
        "echo $PPID" | getline pid
        print "x" | "cat >/dev/null"
        while (("ls " dir) | getline n) print n
        ("stat -c %a " dir "/KESH*") | getline mode
        print mode, pid
    }"""
    p = subprocess.run([KESH, "-v", "dir=" + tmp, program], capture_output=True, cwd=tmp,
                       env=env_with(KESHTMPDIR=tmp + "/"), timeout=60)
    lines = p.stdout.decode().splitlines()
    check(len(lines) == 4, f"names: output {p.stdout!r} {p.stderr!r}")
    if len(lines) == 4:
        mode, pid = lines[-1].split()
        expected = ["KESH%04X.%03X" % (int(pid), n) for n in range(3)]
        check(lines[:3] == expected, f"names: {lines[:3]} for {expected}")
        check(mode == "600", f"mode {mode}")

# A file or link already standing under the next name is never followed or
# overwritten: the open fails like any other.
with tempfile.TemporaryDirectory() as tmp:
    victim = os.path.join(tmp, "victim")
    with open(victim, "w") as f:
        f.write("precious\n")
    program = 'BEGIN { getline go < "-"; print "x" | "cat" }'
    proc = subprocess.Popen([KESH, program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=tmp, env=env_with(KESHTMPDIR=tmp + "/"))
    os.symlink(victim, os.path.join(tmp, "KESH%04X.000" % proc.pid))
    out, err = proc.communicate(b"go\n", timeout=60)
    check(proc.returncode == 2, f"clash: status {proc.returncode}")
    check(b'cannot open "cat" for output' in err, f"clash: stderr {err!r}")
    with open(victim) as f:
        check(f.read() == "precious\n", "clash: the link was followed")
    os.unlink(os.path.join(tmp, "KESH%04X.000" % proc.pid))

# Where the files go: KESHTMPDIR as a plain prefix (at most 80 characters),
# else TMPDIR with a slash added, else /tmp/; never the current directory.
LIST = """BEGIN { while (("ls " dir) | getline f) if (f ~ /KESH/) print f }"""


def listed(directory, cwd, **extra):
    p = subprocess.run([KESH, "-v", "dir=" + directory, LIST], capture_output=True,
                       env=env_with(**extra), cwd=cwd, timeout=60)
    return p.stdout.decode()


with tempfile.TemporaryDirectory() as tmp:
    cwd = os.path.join(tmp, "cwd")
    os.mkdir(cwd)
    check(listed(tmp, cwd, KESHTMPDIR=tmp + "/pre-").startswith("pre-KESH"), "plain prefix")
    too_long = tmp + "/" + "x" * 81
    check(listed(tmp, cwd, KESHTMPDIR=too_long, TMPDIR=tmp).startswith("KESH"),
          "KESHTMPDIR over 80 characters: TMPDIR used")
    check(listed(tmp, cwd, TMPDIR=tmp).startswith("KESH"), "TMPDIR without a slash")
    check(listed(tmp, cwd, TMPDIR=tmp + "/").startswith("KESH"), "TMPDIR with a slash")
    check(listed(cwd, cwd) == "" and listed(cwd, cwd, TMPDIR=tmp) == "",
          "the current directory is used")
    check(listed("/tmp", cwd).count("KESH") >= 1, "default /tmp/")
    odd = os.path.join(tmp, "a b'c")
    os.mkdir(odd)
    program = 'BEGIN { "echo hi" | getline x; print x; print "b\\na" | "sort" }'
    p = subprocess.run([KESH, program], capture_output=True, env=env_with(TMPDIR=odd), cwd=cwd,
                       timeout=60)
    check(p.stdout == b"hi\na\nb\n" and p.stderr == b"", f"commands in {odd!r}: {p!r}")
    check(os.listdir(odd) == [], f"files left in {odd!r}")
    check(leftovers(tmp) == [] and os.listdir(cwd) == [], "files left by the listings")

# Running out of descriptors is fatal for files and commands alike, and the
# files made so far are removed.
with tempfile.TemporaryDirectory() as tmp:
    for i in range(40):
        with open(os.path.join(tmp, "f%d" % i), "w") as f:
            f.write("line\n")
    forms = {
        "file": ('BEGIN { for (i = 0; i < 40; i++) getline x < ("f" i) }', 'cannot open "f'),
        "command": ('BEGIN { for (i = 0; i < 40; i++) ("echo " i) | getline x }',
                    'cannot open "echo '),
    }
    # The leak checker needs descriptors of its own at exit.
    low_fd_env = env_with(KESHTMPDIR=tmp + "/")
    low_fd_env["ASAN_OPTIONS"] = low_fd_env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    for what, (program, message) in forms.items():
        p = subprocess.run(["sh", "-c", 'ulimit -n 16; exec "$0" "$1"', KESH, program],
                           capture_output=True, cwd=tmp, env=low_fd_env, timeout=60)
        err = p.stderr.decode()
        check(p.returncode == 2, f"descriptors, {what}: status {p.returncode}")
        check(message in err and err.endswith(" for input (Too many open files)\n"),
              f"descriptors, {what}: stderr {err!r}")
        check(leftovers(tmp) == [], f"descriptors, {what}: files left {leftovers(tmp)}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
