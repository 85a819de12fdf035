#!/usr/bin/env python3
"""Run the behaviour cases of one case file against the kesh binary.

Usage: run_cases.py KESH FILE.case [NAME-SUBSTRING]

A case file holds several cases. A case starts with a line "### name" and
consists of sections, each opened by a line "--- section [flags]":

  args            one command-line argument per line, before the program
  program         the program text, passed as one argument (final newline dropped)
  operands        one argument per line, after the program
  stdin           bytes given on standard input (default: empty)
  file NAME       a file created in the case's scratch directory (the cwd)
  env             NAME=VALUE lines added to the environment
  stdout          expected standard output (default: empty)
  stderr          expected standard error (default: empty)
  status          expected exit status (default: 0)
  timeout         seconds before the case counts as hung (default: 20)

Content flags (on stdin, file, stdout, stderr, program):
  noeol     drop the final newline of the section
  escaped   decode backslash escapes (\\n, \\t, \\0, \\xHH, \\\\) after reading
  ptr       (stdout/stderr) replace addresses 0x... by 0xPTR on both sides
  regex     (stdout/stderr) the expected text is a Python regular expression
            that must match the whole output

Lines before the first "###" and lines starting with "#!" inside a case are
comments. In args, operands, env and every content section "@DIR@" is the
scratch directory and "@KESH@" the binary under test.
The environment is fixed (LC_ALL=C, PATH, HOME, TMPDIR) plus the env section.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CONTENT_SECTIONS = {"stdin", "file", "stdout", "stderr", "program"}
LIST_SECTIONS = {"args", "operands", "env"}
SCALAR_SECTIONS = {"status", "timeout"}
PTR_RE = re.compile(rb"0x[0-9a-fA-F]+")


def decode_escapes(data: bytes) -> bytes:
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        if c == 0x5C and i + 1 < len(data):
            n = chr(data[i + 1])
            simple = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 0x5C, "a": 7, "b": 8, "f": 12, "v": 11}
            if n == "x" and i + 3 < len(data) + 1:
                out.append(int(data[i + 2:i + 4], 16))
                i += 4
                continue
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
        out.append(c)
        i += 1
    return bytes(out)


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.sections = {}  # key -> (flags, bytes)
        self.files = []  # (name, flags, bytes)


def parse(path):
    cases = []
    cur = None
    key = None
    buf = []
    flags = []
    fname = None

    def flush():
        nonlocal key, buf, flags, fname
        if cur is None or key is None:
            key, buf, flags, fname = None, [], [], None
            return
        data = b"".join(buf)
        if key in CONTENT_SECTIONS:
            if "noeol" in flags and data.endswith(b"\n"):
                data = data[:-1]
            if key == "program" and data.endswith(b"\n"):
                data = data[:-1]
            if "escaped" in flags:
                data = decode_escapes(data)
        if key == "file":
            cur.files.append((fname, flags, data))
        else:
            if key in cur.sections:
                raise SystemExit(f"{path}: case {cur.name!r}: section {key} given twice")
            cur.sections[key] = (flags, data)
        key, buf, flags, fname = None, [], [], None

    with open(path, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    for lineno, raw in enumerate(lines, 1):
        if raw.startswith(b"### "):
            flush()
            cur = Case(raw[4:].strip().decode(), lineno)
            cases.append(cur)
            continue
        if raw.startswith(b"--- ") and cur is not None:
            flush()
            words = raw[4:].decode().split()
            key = words[0]
            if key == "file":
                fname = words[1]
                flags = words[2:]
            else:
                flags = words[1:]
            if key not in CONTENT_SECTIONS | LIST_SECTIONS | SCALAR_SECTIONS:
                raise SystemExit(f"{path}:{lineno}: unknown section {key!r}")
            continue
        if cur is None or key is None:
            continue
        if raw.startswith(b"#!") and key not in CONTENT_SECTIONS:
            continue
        buf.append(raw)
    flush()
    return cases


def lines_of(data: bytes):
    return [l for l in data.decode("utf-8", "surrogateescape").split("\n") if l != ""]


def subst(data: bytes, scratch: str, kesh: str) -> bytes:
    return data.replace(b"@DIR@", scratch.encode()).replace(b"@KESH@", kesh.encode())


def show(data: bytes) -> str:
    text = data.decode("utf-8", "backslashreplace")
    if len(text) > 4000:
        text = text[:4000] + f"\n... ({len(data)} bytes in all)"
    return text


def compare(kind, flags, expected: bytes, actual: bytes):
    if "ptr" in flags:
        expected = PTR_RE.sub(b"0xPTR", expected)
        actual = PTR_RE.sub(b"0xPTR", actual)
    if "regex" in flags:
        pat = expected.decode("utf-8", "surrogateescape")
        if re.fullmatch(pat, actual.decode("utf-8", "surrogateescape"), re.S):
            return None
        return f"{kind} does not match /{pat}/:\n{show(actual)}"
    if expected == actual:
        return None
    return f"{kind} differs\n--- expected\n{show(expected)}\n--- actual\n{show(actual)}"


def run_case(kesh, case):
    scratch = tempfile.mkdtemp(prefix="kesh-case-")
    try:
        for name, _flags, data in case.files:
            p = os.path.join(scratch, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(subst(data, scratch, kesh))
        argv = [kesh]
        sec = case.sections
        for k in ("args",):
            if k in sec:
                argv += [subst(l.encode(), scratch, kesh).decode() for l in lines_of(sec[k][1])]
        if "program" in sec:
            argv.append(subst(sec["program"][1], scratch, kesh).decode("utf-8", "surrogateescape"))
        if "operands" in sec:
            argv += [subst(l.encode(), scratch, kesh).decode() for l in lines_of(sec["operands"][1])]
        env = {
            "LC_ALL": "C",
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": scratch,
            "TMPDIR": scratch,
        }
        for asan_var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if asan_var in os.environ:
                env[asan_var] = os.environ[asan_var]
        if "env" in sec:
            for l in lines_of(sec["env"][1]):
                n, _, v = l.partition("=")
                env[n] = subst(v.encode(), scratch, kesh).decode()
        stdin = subst(sec["stdin"][1], scratch, kesh) if "stdin" in sec else b""
        timeout = float(sec["timeout"][1].strip()) if "timeout" in sec else 20.0
        try:
            proc = subprocess.run(argv, input=stdin, capture_output=True, cwd=scratch,
                                  env=env, timeout=timeout)
        except subprocess.TimeoutExpired:
            return [f"timed out after {timeout} s"]
        problems = []
        want_status = int(sec["status"][1].strip()) if "status" in sec else 0
        for kind, got in (("stdout", proc.stdout), ("stderr", proc.stderr)):
            flags, want = sec.get(kind, ([], b""))
            p = compare(kind, flags, subst(want, scratch, kesh), got)
            if p:
                problems.append(p)
        if proc.returncode != want_status:
            problems.append(f"exit status {proc.returncode}, expected {want_status}")
        return problems
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    kesh = os.path.abspath(sys.argv[1])
    path = sys.argv[2]
    only = sys.argv[3] if len(sys.argv) > 3 else None
    cases = parse(path)
    if not cases:
        print(f"{path}: no cases")
        return 1
    failed = 0
    ran = 0
    for case in cases:
        if only and only not in case.name:
            continue
        ran += 1
        problems = run_case(kesh, case)
        if problems:
            failed += 1
            print(f"FAIL {os.path.basename(path)}:{case.line}: {case.name}")
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
        else:
            print(f"ok   {case.name}")
    print(f"{ran - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
