#!/usr/bin/env python3
"""Fields read in steps match a whole split, for every kind of field separator.

Usage: records_split_steps.py KESH

Random records (words of 0 to 12 bytes, runs of separators, lines up to a few hundred
bytes so that splits stop and resume on both sides of 16-, 32- and 64-byte boundaries)
are read by programs that reference a first field, then higher and lower ones, then NF
and $NF, and by programs that only print fields (whose splits note the fields where they
lie rather than copy them). The expected fields come from Python's own splitting of the
same bytes.

A split goes at least as far as the highest field asked for before, so within one run
only the first record meets every step; the stepping is therefore checked with one run
per record, and the later records of whole-file runs check the splits that go further
than asked.
"""
import random
import re
import subprocess
import sys
import tempfile

RNG = random.Random(20261222)


def words_line(separators, max_words=40):
    parts = []
    for _ in range(RNG.randint(0, max_words)):
        parts.append(RNG.choice(separators) * RNG.randint(1, 3))
        parts.append(bytes(RNG.choice(b"abcxyz0123") for _ in range(RNG.randint(0, 12))))
    if RNG.random() < 0.3:
        parts.append(RNG.choice(separators))
    return b"".join(parts)


def paragraph(separators, max_words=16):
    """A record of paragraph mode: one to four lines, none of them empty."""
    while True:
        record = b"\n".join(words_line(separators, max_words) for _ in range(RNG.randint(1, 4)))
        if record and b"\n\n" not in record and not record.startswith(b"\n") \
                and not record.endswith(b"\n"):
            return record


# name, kesh options, line maker, splitter of one record into its fields
KINDS = [
    ("space", [], lambda: words_line([b" ", b"\t", b" \t"]), lambda r: r.split()),
    ("comma", ["-F", ","], lambda: words_line([b","]), lambda r: r.split(b",") if r else []),
    ("tab", ["-F", "\t"], lambda: words_line([b"\t"]), lambda r: r.split(b"\t") if r else []),
    ("regex", ["-F", "[:;]+"], lambda: words_line([b":", b";", b":;"]),
     lambda r: re.split(b"[:;]+", r) if r else []),
    ("bytes", ["-v", "FS="], lambda: words_line([b""], 8), lambda r: [bytes([c]) for c in r]),
    # Paragraph mode: a newline separates fields too, whatever FS is.
    ("paragraph comma", ["-v", "RS=", "-F", ","], lambda: paragraph([b","]),
     lambda r: re.split(b",|\n", r)),
    ("paragraph regex", ["-v", "RS=", "-F", "[:;]+"], lambda: paragraph([b":", b";", b":;"]),
     lambda r: re.split(b"[:;]+|\n", r)),
    ("paragraph bytes", ["-v", "RS=", "-v", "FS="], lambda: paragraph([b""], 8),
     lambda r: [bytes([c]) for c in r if c != 10]),
    ("paragraph space", ["-v", "RS="], lambda: paragraph([b" ", b"\t", b" \t"]),
     lambda r: r.split()),
]

# Field references of each program, in order; NF and $NF follow.
READS = [[1], [2, 1], [3, 9], [5, 30, 6], [12, 2, 13], [20, 40, 21], [33, 1], [70, 3]]
# References rising in small steps, each one past the split so far, for one-record runs.
STEPS = [1, 2, 3, 5, 4, 8, 13, 21, 34, 2, 55]
RECORDS_STEPPED = 60


def program_of(reads):
    return '{ print ' + ' "|" '.join("$%d" % i for i in reads) + ' "|" NF "|" $NF }'


# The same fields printed as print items (OFS "|"), at most four to a print, and nothing
# else: a program that reads its fields only where they lie in the record.
def print_program_of(reads):
    prints = ["print " + ", ".join("$%d" % i for i in reads[k:k + 4])
              for k in range(0, len(reads), 4)]
    return "{ " + "; ".join(prints) + " }"


def print_expected(fields, reads):
    out = [fields[i - 1] if i <= len(fields) else b"" for i in reads]
    return [b"|".join(out[k:k + 4]) for k in range(0, len(out), 4)]


def report(name, program, status, records, got, want):
    bad = next((k for k in range(len(want)) if k >= len(got) or got[k] != want[k]), len(want))
    print("FAIL %s %s: status %d, first difference at record %d: %r" %
          (name, program, status, bad + 1, records[bad] if bad < len(records) else b"(extra)"))
    if bad < len(want):
        print("  want %r" % want[bad])
        print("  got  %r" % (got[bad] if bad < len(got) else None))


def expected(fields, reads, record):
    out = [fields[i - 1] if i <= len(fields) else b"" for i in reads]
    out.append(str(len(fields)).encode())
    out.append(fields[-1] if fields else record)
    return b"|".join(out)


def main():
    kesh = sys.argv[1]
    failures = 0
    with tempfile.NamedTemporaryFile(suffix=".txt") as data:
        for name, options, make, split in KINDS:
            records = [make() for _ in range(400)]
            data.seek(0)
            data.truncate()
            ends = b"\n\n" if name.startswith("paragraph") else b"\n"
            data.write(b"".join(r + ends for r in records))
            data.flush()
            for reads in READS:
                program = program_of(reads)
                run = subprocess.run([kesh] + options + [program, data.name],
                                     capture_output=True, timeout=60)
                got = run.stdout.split(b"\n")[:-1]
                want = [expected(split(r), reads, r) for r in records]
                if run.returncode != 0 or got != want:
                    failures += 1
                    report(name, program, run.returncode, records, got, want)
            for reads in READS:
                program = print_program_of(reads)
                run = subprocess.run([kesh, "-v", "OFS=|"] + options + [program, data.name],
                                     capture_output=True, timeout=60)
                got = run.stdout.split(b"\n")[:-1]
                want = [line for r in records for line in print_expected(split(r), reads)]
                if run.returncode != 0 or got != want:
                    failures += 1
                    report(name, program, run.returncode, records, got, want)
            # One print per field, so that each steps the split on.
            program = "{ " + "; ".join("print $%d" % i for i in STEPS) + " }"
            for r in records[:RECORDS_STEPPED]:
                run = subprocess.run([kesh] + options + [program], input=r + b"\n",
                                     capture_output=True, timeout=60)
                got = run.stdout.split(b"\n")[:-1]
                want = [f for i in STEPS for f in print_expected(split(r), [i])]
                if run.returncode != 0 or got != want:
                    failures += 1
                    report(name + " (one record, prints)", program, run.returncode, [r], got,
                           want)
            program = program_of(STEPS)
            for r in records[:RECORDS_STEPPED]:
                run = subprocess.run([kesh] + options + [program], input=r + b"\n",
                                     capture_output=True, timeout=60)
                got = run.stdout.split(b"\n")[:-1]
                want = [expected(split(r), STEPS, r)]
                if run.returncode != 0 or got != want:
                    failures += 1
                    report(name + " (one record)", program, run.returncode, [r], got, want)
    # Printed fields over several times the output buffer, each line ending where the
    # buffer may have no room left, with OFS and ORS of one byte and of two.
    records = [words_line([b" ", b"\t"]) for _ in range(400)] * 60
    fields = [r.split() for r in records]
    with tempfile.NamedTemporaryFile(suffix=".txt") as data:
        data.write(b"".join(r + b"\n" for r in records))
        data.flush()
        for reads in ([3], [3, 1], [2, 7, 1, 2]):
            program = "{ print " + ", ".join("$%d" % i for i in reads) + " }"
            for ofs, ors in ((" ", "\n"), ("--", "|\n")):
                run = subprocess.run([kesh, "-v", "OFS=" + ofs, "-v", "ORS=" + ors, program,
                                      data.name], capture_output=True, timeout=60)
                want = b"".join(ofs.encode().join(f[i - 1] if i <= len(f) else b""
                                                  for i in reads) + ors.encode()
                                for f in fields)
                if run.returncode != 0 or run.stdout != want:
                    failures += 1
                    print("FAIL %s with OFS %r, ORS %r over %d records" %
                          (program, ofs, ors, len(records)))
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
