"""The fuzz targets that run the real kesh binary, shared by the exploring
script (afl.sh, through `python3 targets.py argv TARGET KESH FILE`) and the
replay test (tests/scripts/fuzz_replay.py).

program  the fuzzed file is program text, compiled only (-W dump)
format   each fuzzed line is a printf/sprintf format applied to fixed arguments
records  the fuzzed file is the input; its first line gives RS and FS
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Each program reads its fuzzed file from ARGV[1], so AFL's @@ works unchanged.
FORMAT_PROGRAM = os.path.join(HERE, "format.awk")
RECORDS_PROGRAM = os.path.join(HERE, "records.awk")


def argv(target, kesh, path):
    if target == "program":
        return [kesh, "-W", "dump", "-f", path]
    if target == "format":
        return [kesh, "-f", FORMAT_PROGRAM, path]
    if target == "records":
        return [kesh, "-f", RECORDS_PROGRAM, path]
    raise SystemExit(f"unknown target {target}")


TARGETS = ("program", "format", "records")

if __name__ == "__main__":
    if sys.argv[1] == "argv":
        print("\0".join(argv(sys.argv[2], sys.argv[3], sys.argv[4])), end="")
