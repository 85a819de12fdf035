#!/usr/bin/env python3
"""Writes a reproducible web-server-like log for the record benchmarks.

Usage: gen_log.py OUTPUT [MEGABYTES]   (default 50)

Each line holds single-space-separated fields:
  $1 date  $2 time  $3 host  $4 address (dotted)  $5 method  $6 path
  $7 status  $8 word  $9 bytes  $10.. two to six more words
The generator uses a fixed seed, so every run writes the same bytes.
"""
import random
import sys

WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima "
         "mike november oscar papa quebec romeo sierra tango uniform victor whiskey "
         "xray yankee zulu").split()
METHODS = ["GET"] * 6 + ["POST"] * 2 + ["PUT", "DELETE"]
ROOTS = ["api", "static", "img", "docs", "user", "search"]
STATUS = ["200"] * 8 + ["301", "404", "500"]


def main():
    out = sys.argv[1]
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 50.0
    limit = int(megabytes * 1_000_000)
    rng = random.Random(20240305)
    written = 0
    lines = []
    with open(out, "w", encoding="ascii", newline="\n") as f:
        while written < limit:
            day = rng.randint(1, 28)
            secs = rng.randrange(86400)
            root = rng.choice(ROOTS)
            depth = rng.randint(1, 3)
            path = "/" + root + "".join("/" + rng.choice(WORDS) for _ in range(depth))
            if rng.random() < 0.5:
                path += "/" + str(rng.randrange(100000))
            line = "2024-03-%02d %02d:%02d:%02d host%d 10.%d.%d.%d %s %s %s %s %d %s\n" % (
                day, secs // 3600, secs // 60 % 60, secs % 60, rng.randrange(40),
                rng.randrange(256), rng.randrange(256), rng.randrange(256),
                rng.choice(METHODS), path, rng.choice(STATUS), rng.choice(WORDS),
                rng.randrange(1, 200000),
                " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 6))))
            lines.append(line)
            written += len(line)
            if len(lines) >= 10000:
                f.write("".join(lines))
                lines = []
        f.write("".join(lines))


if __name__ == "__main__":
    main()
