#!/usr/bin/env python3
"""An expression RS over one long record read from a pipe: the record reader must not
search the record again from its start after every read, which makes a separator that
never matches quadratic in the record's length. Each stream is 128 MB, delivered through
a pipe (reads of at most 64 KB); a search repeated from the record start would take
minutes here, a resumed one takes about a second even in the sanitizer build, so the
generous timeout separates the two by result. After the long stretch comes one real
separator, which must still be found.

Usage: records_regex_rs_linear.py KESH      (exit status 0 = pass)
"""
import subprocess
import sys

KESH = sys.argv[1]
TIMEOUT = 30
SIZE = 128 << 20
failures = []


def check(name, rs, unit, separator, kept=0):
    stretch = unit * (SIZE // len(unit))
    data = stretch + separator + b"tail"
    p = subprocess.Popen([KESH, "-v", "RS=" + rs, "{ print length($0) }"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = p.communicate(data, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        failures.append(f"{name}: no result within {TIMEOUT} s (is the search quadratic?)")
        return
    # `kept`: bytes at the end of the stretch that belong to the separator.
    want = b"%d\n4\n" % (len(stretch) - kept)
    if p.returncode != 0 or out != want:
        failures.append(f"{name}: status {p.returncode}, stdout {out[:100]!r}, "
                        f"stderr {err[:300]!r}, wanted {want!r}")


# A bounded expression whose lead bytes and literals are everywhere in the data.
check("bounded expression", "[ab][0-9][ab][0-9][ab]", b"a1b2c3", b"a1b2b")
# An unbounded one: x, digits, y; the data has all three, never in that order.
check("unbounded expression", "x[0-9]+y", b"x12zy", b"x9y")
# Paragraph mode over lines without a blank line between them.
check("paragraph mode", "", b"ab\n", b"\n", kept=1)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
