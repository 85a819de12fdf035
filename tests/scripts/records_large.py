#!/usr/bin/env python3
"""Large and odd input: a single 100 MB record, a record of 1,000,000 fields, a record
that straddles many buffer refills under each separator kind, and the output of a
10 MB stream passed through unchanged.

Usage: records_large.py KESH      (exit status 0 = pass)
"""
import hashlib
import os
import subprocess
import sys
import tempfile

KESH = sys.argv[1]
failures = []


def run(args, path, timeout=300):
    with open(path, "rb") as f:
        return subprocess.run([KESH] + args, stdin=f, capture_output=True, timeout=timeout)


def expect(name, r, want: bytes):
    if r.returncode != 0 or r.stdout != want:
        failures.append(f"{name}: status {r.returncode}, stdout {r.stdout[:200]!r}, "
                        f"stderr {r.stderr[:300]!r}, wanted {want[:200]!r}")


with tempfile.TemporaryDirectory(prefix="kesh-records-large-") as d:
    big = os.path.join(d, "big")
    with open(big, "wb") as f:
        block = b"x" * (1 << 20)
        for _ in range(100):
            f.write(block)
        f.write(b" tail\nnext\n")
    # One record of 104,857,605 bytes: two fields, then a short record.
    expect("100 MB record", run(['{ print length($0), NF, $NF }'], big),
           b"104857605 2 tail\n4 1 next\n")
    expect("100 MB record, literal RS", run(["-v", "RS=\nn", '{ print length($0) }'], big),
           b"104857605\n4\n")

    # A run of newlines across the end of the first buffer fill is one separator.
    straddle = os.path.join(d, "straddle")
    with open(straddle, "wb") as f:
        f.write(b"first\n" + b"y" * (524288 - 8) + b"\n\n\n\n" + b"last\n")
    expect("expression RS straddling a refill",
           run(["-v", "RS=\n+", '{ print length($0) }'], straddle), b"5\n524280\n4\n")

    fields = os.path.join(d, "fields")
    with open(fields, "wb") as f:
        f.write(b" ".join(b"f%d" % i for i in range(1, 1000001)) + b"\n")
    expect("1,000,000 fields", run(['{ print NF, $1, $1024, $1025, $1000000, $1000001 "|" }'],
                                   fields), b"1000000 f1 f1024 f1025 f1000000 |\n")
    expect("1,000,000 fields rebuilt", run(['{ $1 = "g"; print length($0) }'], fields),
           b"%d\n" % (os.path.getsize(fields) - 2))

    # Many records of varying length, so records straddle every buffer refill.
    lines = os.path.join(d, "lines")
    data = b"".join(b"%d %s\n" % (i, b"ab" * (i % 37)) for i in range(300000))
    with open(lines, "wb") as f:
        f.write(data)
    h_lines = hashlib.sha256(data)
    pieces = data.split(b"ab\n")
    literal_records = len(pieces) - (1 if pieces[-1] == b"" else 0)
    r = run(['{ print }'], lines)
    ok = r.returncode == 0 and hashlib.sha256(r.stdout).digest() == h_lines.digest()
    if not ok:
        failures.append(f"print of 300,000 lines differs (status {r.returncode})")
    expect("sum over refills", run(['{ n += $1; c += length($2) } END { print NR, n, c }'],
                                   lines),
           b"300000 %d %d\n" % (sum(range(300000)), sum(2 * (i % 37) for i in range(300000))))
    expect("regular-expression RS over refills",
           run(["-v", "RS=\n+", 'END { print NR, $1 }'], lines), b"300000 299999\n")
    expect("literal RS over refills", run(["-v", "RS=ab\n", 'END { print NR }'], lines),
           b"%d\n" % literal_records)
    # Records handed out as views of the input buffer: values kept from them must outlive
    # the refills that reuse or replace the buffer.
    line_list = data.split(b"\n")[:-1]
    expect("a record kept across refills",
           run(['NR == 1 { first = $0 } NR == 250000 { mid = $0 } END { print first; print mid }'],
               lines), line_list[0] + b"\n" + line_list[249999] + b"\n")
    expect("records kept in an array across refills",
           run(['NR % 40000 == 1 { a[NR] = $0 } END { for (i = 1; i <= NR; i += 40000) print a[i] }'],
               lines), b"".join(line_list[i] + b"\n" for i in range(0, 300000, 40000)))
    expect("the previous record printed after the next is read",
           run(['NR > 1 { print prev } { prev = $0 }'], lines),
           b"".join(x + b"\n" for x in line_list[:-1]))
    # A record passed to a function stays on the stack while getline reads on past
    # refills.
    expect("a record held on the stack across getline",
           run(['function f(a, b) { return a } { x = f($0, getline line); print x }'], lines),
           b"".join(x + b"\n" for x in line_list[0::2]))
    expect("each record as a printf format",
           run(['{ printf $0; printf "\\n" }'], lines), data)
    expect("sub and $0 assignment on records",
           run(['{ sub(/ab/, "X"); $0 = $0 "." } NR % 1000 == 0 { print }'], lines),
           b"".join(line_list[i].replace(b"ab", b"X", 1) + b".\n" for i in range(999, 300000, 1000)))
    expect("the first record of each file kept past the file's close",
           run(['FNR == 1 { k[++n] = $0; nextfile } END { print n, k[1], k[2] }', lines, lines],
               os.devnull), b"2 " + line_list[0] + b" " + line_list[0] + b"\n")

    # Records counted without rules: the last one stays readable across refills, also
    # when it is longer than a buffer, and when the input ends with it or with blank lines.
    expect("counted records over refills", run(['END { print NR, $1, length($0) }'], lines),
           b"300000 299999 %d\n" % (len(b"299999 ") + 2 * (299999 % 37)))
    tail = os.path.join(d, "tail")
    with open(tail, "wb") as f:
        f.write(data + b"z" * 1500000 + b"\n" + b"q" * 700000)
    expect("counted records, long last ones",
           run(['END { print NR, length($0) }'], tail), b"300002 700000\n")
    with open(tail, "wb") as f:
        f.write(data + b"z" * 1500000 + b"\n\n")
    expect("counted records ending in a blank one",
           run(['END { print NR, length($0) }'], tail), b"300002 0\n")
    with open(tail, "wb") as f:
        f.write(data + b"z" * 1500000 + b"\n")
    expect("counted records ending in a long one",
           run(['END { print NR, length($0) }'], tail), b"300001 1500000\n")
    p = subprocess.run(["sh", "-c", 'cat "$1" | "$2" "END { print NR, length(\$0) }"', "sh",
                        tail, KESH], capture_output=True, timeout=300)
    expect("counted records from a pipe", p, b"300001 1500000\n")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
