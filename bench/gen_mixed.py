#!/usr/bin/env python3
"""Writes a reproducible UTF-8 text of mixed Latin, Cyrillic and CJK words.

Usage: gen_mixed.py OUTPUT [MEGABYTES]   (default 50)

Each line holds 4 to 14 words separated by single spaces; a word is Latin
(ASCII, some with an accented letter), Cyrillic (lower and upper case) or
CJK, in about equal shares, so that a line mixes one-, two- and three-byte
characters. The generator uses a fixed seed, so every run writes the same
bytes.
"""
import random
import sys

LATIN = "abcdefghijklmnopqrstuvwxyz"
ACCENTED = "éèàçüöñ"
CYRILLIC = "абвгдежзийклмнопрстуфхцчшщыэюя"
CJK = "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年"


def word(rng):
    kind = rng.randrange(3)
    n = rng.randint(2, 9)
    if kind == 0:
        w = "".join(rng.choice(LATIN) for _ in range(n))
        if rng.random() < 0.3:
            k = rng.randrange(n)
            w = w[:k] + rng.choice(ACCENTED) + w[k + 1:]
        return w
    if kind == 1:
        w = "".join(rng.choice(CYRILLIC) for _ in range(n))
        return w.capitalize() if rng.random() < 0.3 else w
    return "".join(rng.choice(CJK) for _ in range(rng.randint(1, 4)))


def main():
    out = sys.argv[1]
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 50.0
    limit = int(megabytes * 1_000_000)
    rng = random.Random(20261225)
    written = 0
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        while written < limit:
            line = " ".join(word(rng) for _ in range(rng.randint(4, 14))) + "\n"
            f.write(line)
            written += len(line.encode("utf-8"))


if __name__ == "__main__":
    main()
