#!/usr/bin/env python3
"""Compile errors on a terminal show the source line and a caret under the
token; on anything else the messages are exactly the plain ones.

Each case runs kesh twice: with standard error on a pseudo-terminal, where
every message must be followed by its context lines, and with standard error
on a pipe, where the output must be the messages alone. The context is the
source line indented by four spaces, then the same indent, the line's tabs
copied, spaces and a caret; for an error at the end of a line or of the file
the caret stands after the line's last character.

Usage: frontend_error_context.py KESH      (exit status 0 = pass)
"""
import os
import pty
import select
import subprocess
import sys
import tempfile

KESH = sys.argv[1]


def run_on_terminal(args, stdin_bytes):
    """(status, what kesh wrote on its terminal standard error)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    proc.stdin.write(stdin_bytes)
    proc.stdin.close()
    got = b""
    while True:
        r, _, _ = select.select([master], [], [], 20)
        if not r:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closed with the last writer
            break
        if not chunk:
            break
        got += chunk
    os.close(master)
    status = proc.wait(timeout=20)
    return status, got.replace(b"\r\n", b"\n").decode("utf-8", "replace")


def run_on_pipe(args, stdin_bytes):
    proc = subprocess.run(args, input=stdin_bytes, capture_output=True, timeout=20)
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def context(line, column):
    """The two context lines for a caret before byte `column` of `line`."""
    marks = "".join("\t" if c == "\t" else " " for c in line[:column])
    return f"    {line}\n    {marks}^\n"


def main():
    failures = []
    failed = 0
    with tempfile.TemporaryDirectory(prefix="kesh-context-") as scratch:
        def program_file(name, text):
            path = os.path.join(scratch, name)
            with open(path, "wb") as f:
                f.write(text.encode())
            return path

        tabbed = program_file("tabbed.awk", "BEGIN {\n\tx = 1 +\n\ty = 2 *\t* 3\n}\n")
        unfinished = program_file("unfinished.awk", "BEGIN {\n\tprint \"a\"")
        # The error's line straddles the end of the scanner's first 8 KB buffer.
        filler = "# " + "." * 8100 + "\n"
        long_line = "BEGIN { total = 0; " + "total += 1; " * 8 + "total = total +* 2 }"
        long_file = program_file("long.awk", filler + long_line + "\n")
        long_line_no = 2
        assert len(filler) < 8192 < len(filler) + long_line.index("+*")
        piped_program = "BEGIN { x = 1 }\n" * 700 + "BEGIN { y = ( }\n"

        # (name, arguments, standard input, expected terminal output)
        cases = [
            ("token in a command-line program", [KESH, "BEGIN { x = 1 +* 2 }"], b"",
             "kesh: line 1: syntax error at or near *\n" + context("BEGIN { x = 1 +* 2 }", 15)),
            ("program file: end of line, tabs copied, two errors", [KESH, "-f", tabbed], b"",
             f"kesh: {tabbed}: line 2: syntax error at or near end of line\n"
             + context("\tx = 1 +", 8)
             + f"kesh: {tabbed}: line 3: syntax error at or near *\n"
             + context("\ty = 2 *\t* 3", 9)),
            ("end of file without a final newline", [KESH, "-f", unfinished], b"",
             f"kesh: {unfinished}: line 3: missing }} near end of file\n" + context('\tprint "a"', 10)),
            ("end of file after a newline", [KESH, "BEGIN { x = 1 +\n\n"], b"",
             "kesh: line 1: syntax error at or near end of line\n" + context("BEGIN { x = 1 +", 15)
             + "kesh: line 4: missing } near end of file\n" + context("BEGIN { x = 1 +", 15)),
            ("unexpected character, missing )", [KESH, "BEGIN { x = 1 @ 2; y = (3 }"], b"",
             "kesh: 1: unexpected character '@'\n" + context("BEGIN { x = 1 @ 2; y = (3 }", 14)
             + "kesh: line 1: missing ) near }\n" + context("BEGIN { x = 1 @ 2; y = (3 }", 26)),
            ("a line across the program file's first buffer", [KESH, "-f", long_file], b"",
             f"kesh: {long_file}: line {long_line_no}: syntax error at or near *\n"
             + context(long_line, long_line.index("+*") + 1)),
            ("program read from a pipe", [KESH, "-f", "-"], piped_program.encode(),
             "kesh: -: line 701: missing ) near }\n" + context("BEGIN { y = ( }", 14)),
            ("several bytes of one character count once", [KESH, 'BEGIN { s = "\u00e9t\u00e9" ) }'], b"",
             "kesh: line 1: extra ')'\n" + context('BEGIN { s = "\u00e9t\u00e9" ) }', 18)),
        ]
        for name, args, stdin_bytes, expected in cases:
            before = len(failures)
            status, on_terminal = run_on_terminal(args, stdin_bytes)
            if status != 2 or on_terminal != expected:
                failures.append(f"{name}: on a terminal, status {status}\n--- got\n{on_terminal}"
                                f"--- expected\n{expected}")
            plain = "".join(line + "\n" for line in expected.split("\n")[:-1]
                            if not line.startswith("    "))
            status, on_pipe = run_on_pipe(args, stdin_bytes)
            if status != 2 or on_pipe != plain:
                failures.append(f"{name}: on a pipe, status {status}\n--- got\n{on_pipe}--- expected\n{plain}")
            failed += len(failures) > before

        # An error found after the program was read (a call checked against
        # its function) has no token to point at: the message comes alone.
        args = [KESH, "BEGIN { f(1, 2) }\nfunction f(a) { return a }"]
        status, on_terminal = run_on_terminal(args, b"")
        if status != 2 or on_terminal != "kesh: line 1: too many arguments in call to f\n":
            failures.append(f"late error: status {status}, got {on_terminal!r}")
            failed += 1
    for f in failures:
        print("FAIL:", f)
    print(f"{len(cases) + 1 - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
