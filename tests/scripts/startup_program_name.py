#!/usr/bin/env python3
"""The program name in messages is argv[0] after its last "/" only: a name
reached through a path shows its last component, and backslashes are not
separators. Runs kesh through symbolic links with such names."""
import os
import subprocess
import sys
import tempfile


def run(path):
    return subprocess.run([path, "--nosuch"], capture_output=True, timeout=20,
                          env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})


def main():
    kesh = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as d:
        os.makedirs(os.path.join(d, "tools"))
        cases = [
            (os.path.join(d, "tools", "kesh.exe"), b"kesh.exe: not an option: --nosuch\n"),
            (os.path.join(d, "C:\\tools\\kesh.exe"), b"C:\\tools\\kesh.exe: not an option: --nosuch\n"),
        ]
        for link, expected in cases:
            os.symlink(kesh, link)
            p = run(link)
            if p.stderr != expected or p.returncode != 2:
                failures.append(f"{link!r}: status {p.returncode}, stderr {p.stderr!r}, expected {expected!r}")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
