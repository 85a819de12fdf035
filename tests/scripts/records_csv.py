#!/usr/bin/env python3
"""CSV input and output against a table of inputs and against random canonical files.

Usage: records_csv.py KESH

The table gives, for each input, the fields of every record as --csv must find them
(quoting, doubled quotes, embedded LF and CR LF, empty fields and lines, the byte-order
mark, a final comma, lenient quotes, an unterminated quote, NUL and high bytes). Each
input is read whole and also field by field from the last to the first and back, so
that a split made in steps finds the same fields. Random canonical files (fields quoted
exactly when the output rules quote them) must come back byte for byte through
--csv-output, both unchanged and rebuilt, and their fields must agree with Python's csv
module.
"""
import csv
import io
import random
import subprocess
import sys
import tempfile

RNG = random.Random(20261225)

# input bytes, the records' fields; inputs that end inside a quoted field are in
# UNTERMINATED and must draw the warning.
TABLE = [
    (b"a,b,c\n", [[b"a", b"b", b"c"]]),
    (b"a,b,c", [[b"a", b"b", b"c"]]),
    (b'"a,b",c\n', [[b"a,b", b"c"]]),
    (b'"say ""hi""",x\n', [[b'say "hi"', b"x"]]),
    (b'""""\n', [[b'"']]),
    (b'"",""\n', [[b"", b""]]),
    (b'"two\nlines",2\nnext,3\n', [[b"two\nlines", b"2"], [b"next", b"3"]]),
    (b'"crlf\r\ninside",2\r\n', [[b"crlf\ninside", b"2"]]),
    (b'"lone\rcr",x\n', [[b"lone\rcr", b"x"]]),
    (b"a\rb,c\r\n", [[b"a\rb", b"c"]]),
    (b"a,b\r\nc,d\r\n", [[b"a", b"b"], [b"c", b"d"]]),
    (b",,\n", [[b"", b"", b""]]),
    (b"a,\n", [[b"a", b""]]),
    (b'"a",\n', [[b"a", b""]]),
    (b"\n\na\n\n", [[], [], [b"a"], []]),
    (b"\r\n", [[]]),
    (b"\xef\xbb\xbfh1,h2\n1,2\n", [[b"h1", b"h2"], [b"1", b"2"]]),
    (b"x,\xef\xbb\xbf\n", [[b"x", b"\xef\xbb\xbf"]]),
    (b'"ab"c,d\n', [[b"abc", b"d"]]),
    (b'"ab"c"d,e\n', [[b'abc"d', b"e"]]),
    (b'ab"c,d"e\n', [[b'ab"c', b'd"e']]),
    (b'a"b\nc\n', [[b'a"b'], [b"c"]]),
    (b'x,"open\nmore\n', [[b"x", b"open\nmore\n"]]),
    (b'"', [[b""]]),
    (b"n\x00ul,\x80\xff\n", [[b"n\x00ul", b"\x80\xff"]]),
    (b'"q\x00",\xc3\xa9\n', [[b"q\x00", b"\xc3\xa9"]]),
    (b" sp , t\t\n", [[b" sp ", b" t\t"]]),
]
UNTERMINATED = {b'x,"open\nmore\n', b'"'}

DUMP = 'BEGIN { ORS = "\\002\\n" } { out = NR ":" NF; for (i = 1; i <= NF; i++) out = out "\\001" $i; print out }'
# Fields read from the last to the first, then NF, then the first again: the split goes
# in steps and must still find the same fields.
STEPS = ('BEGIN { ORS = "\\002\\n" } { a = $3; b = $1; n = NF; out = NR ":" n; '
         'for (i = 1; i <= n; i++) out = out "\\001" $i; print out }')


def run(kesh, args, data):
    p = subprocess.run([kesh] + args, input=data, capture_output=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def dumped(records):
    out = b""
    for nr, fields in enumerate(records, 1):
        out += b"%d:%d" % (nr, len(fields)) + b"".join(b"\x01" + f for f in fields) + b"\x02\n"
    return out


def needs_quotes(f):
    return f != b"" and (any(c in f for c in b',"\r\n') or f[:1] in (b" ", b"\t")
                         or f[-1:] in (b" ", b"\t"))


def quoted(f):
    return b'"' + f.replace(b'"', b'""') + b'"' if needs_quotes(f) else f


def random_field():
    alphabet = [b"a", b"b", b"1", b" ", b",", b'"', b"\n", b"\t", b"\xc3\xa9", b"z"]
    return b"".join(RNG.choice(alphabet) for _ in range(RNG.choice([0, 1, 2, 5, 12])))


def random_canonical(lines):
    rows = []
    for _ in range(lines):
        fields = [random_field() for _ in range(RNG.randint(1, 9))]
        if fields == [b""]:
            fields = [b"x"]  # an empty line is a record without fields
        rows.append(fields)
    data = b"".join(b",".join(quoted(f) for f in r) + b"\n" for r in rows)
    return rows, data


def by_the_rules(data):
    """The records' fields by the input rules, byte by byte."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    records, fields, field = [], [], bytearray()
    i, n, start = 0, len(data), 0
    at_field_start = True

    def end_record(stop):
        fields.append(bytes(field))
        # A record without bytes (an empty line) has no fields.
        records.append([] if stop == start else list(fields))

    while i < n:
        c = data[i:i + 1]
        if at_field_start and c == b'"':
            at_field_start = False
            i += 1
            while i < n:
                if data[i:i + 1] == b'"':
                    if data[i + 1:i + 2] == b'"':
                        field += b'"'
                        i += 2
                        continue
                    i += 1
                    break
                if data[i:i + 2] != b"\r\n":
                    field += data[i:i + 1]
                i += 1
            continue
        at_field_start = False
        if c == b",":
            fields.append(bytes(field))
            field = bytearray()
            at_field_start = True
        elif c == b"\n":
            stop = i
            if data[i - 1:i] == b"\r" and i - 1 >= start:
                del field[-1:]
                stop = i - 1
            end_record(stop)
            fields, field, at_field_start, start = [], bytearray(), True, i + 1
        else:
            field += c
        i += 1
    if start < n:
        end_record(n)
    return records


def random_irregular(lines):
    pieces = [b"a", b"b", b",", b'"', b'""', b"\n", b"\r\n", b"\r", b" ", b"\x00", b"\xff"]
    out = []
    for _ in range(lines):
        out.append(b"".join(RNG.choice(pieces) for _ in range(RNG.randint(0, 30))) + b"\n")
    return b"".join(out)


def main():
    kesh = sys.argv[1]
    problems = []
    for data, records in TABLE:
        want = dumped(records)
        for name, program in (("whole", DUMP), ("steps", STEPS)):
            status, out, err = run(kesh, ["--csv", program], data)
            warned = b"unterminated quoted field" in err
            if status != 0 or out != want or warned != (data in UNTERMINATED):
                problems.append(f"{name} {data!r}: status {status}, got {out!r}, want {want!r}, "
                                f"stderr {err!r}")
    rows, data = random_canonical(3000)
    text = data.decode("utf-8")
    reference = [[f.encode("utf-8") for f in r] for r in csv.reader(io.StringIO(text, newline=""))]
    if reference != rows:
        problems.append("the generator's rows differ from Python's reading of them")
    status, out, err = run(kesh, ["--csv", DUMP], data)
    if status != 0 or out != dumped(rows) or err:
        problems.append(f"random canonical file: fields differ (status {status}, stderr {err!r})")
    for program in ("{ print }", "{ $1 = $1; print }", "{ $NF = $NF; print }", "{ NF = NF; print }"):
        status, out, err = run(kesh, ["--csv", "--csv-output", program], data)
        if status != 0 or out != data or err:
            at = next((i for i in range(min(len(out), len(data))) if out[i] != data[i]), None)
            problems.append(f"round trip {program!r}: status {status}, first difference at {at}")
    # print with the fields as items quotes each as the output rules say.
    for data, records in TABLE:
        if not records or any(not r for r in records):
            continue
        widths = {len(r) for r in records}
        if len(widths) != 1:
            continue
        n = widths.pop()
        program = "{ print " + ", ".join(f"${i}" for i in range(1, n + 1)) + " }"
        status, out, err = run(kesh, ["--csv", "--csv-output", program], data)
        want = b"".join(b",".join(quoted(f) for f in r) + b"\n" for r in records)
        if status != 0 or out != want:
            problems.append(f"print items {data!r}: got {out!r}, want {want!r}")
    # Records across the input buffer's refills (files of several buffers, and a pipe that
    # delivers them in pieces), irregular quotes included, against the byte-by-byte
    # reference.
    big = random_canonical(20000)[1] + random_irregular(20000) + random_canonical(20000)[1]
    want = dumped(by_the_rules(big))
    with tempfile.NamedTemporaryFile(suffix=".csv") as f:
        f.write(big)
        f.flush()
        for name, argv, data in (("file", ["--csv", DUMP, f.name], None),
                                 ("stdin", ["--csv", DUMP], big),
                                 ("command", ["--csv", 'BEGIN { ORS = "\\002\\n"; cmd = "cat ' + f.name +
                                              '"; while ((cmd | getline) > 0) { out = ++n ":" NF; '
                                              'for (i = 1; i <= NF; i++) out = out "\\001" $i; print out } }'],
                                  None)):
            status, out, err = run(kesh, argv, data if data is not None else b"")
            if status != 0 or out != want:
                at = next((i for i in range(min(len(out), len(want))) if out[i] != want[i]), None)
                problems.append(f"{name}, {len(big)} bytes with irregular quotes: status {status}, "
                                f"first difference at {at}, stderr {err[:200]!r}")
    for data, records in TABLE:
        if by_the_rules(data) != records:
            problems.append(f"the reference reads {data!r} as {by_the_rules(data)!r}")
    for p in problems:
        print("FAIL", p)
    print(f"{len(TABLE)} table inputs, {len(rows)} random records")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
