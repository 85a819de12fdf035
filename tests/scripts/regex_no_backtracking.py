"""The backtracking matchers are a test oracle only: the kesh binary must not
contain them, while it does contain the automata that replaced them."""
import subprocess
import sys


def main():
    kesh = sys.argv[1]
    symbols = subprocess.run(["nm", "-C", kesh], capture_output=True, text=True, check=True).stdout
    names = [line.split(None, 2)[-1] for line in symbols.splitlines() if line.strip()]
    if not any(name.startswith("REmatch(") for name in names):
        print("no REmatch in the binary: cannot tell what it links")
        return 1
    oracle = [name for name in names if "_backtrack" in name]
    if oracle:
        print("the binary links the backtracking matchers:", oracle)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
