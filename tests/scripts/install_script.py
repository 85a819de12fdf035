#!/usr/bin/env python3
"""Install kesh into a scratch prefix and run an executable script through it.

Checks that `cmake --install` puts the binary in bin/ and the manual page in
share/man/man1/, and that a script starting with "#!PREFIX/bin/kesh -f" runs
with its operands in ARGV.
"""
import os
import stat
import subprocess
import sys
import tempfile


def main():
    kesh = os.path.abspath(sys.argv[1])
    build_dir = os.path.dirname(kesh)
    with tempfile.TemporaryDirectory(prefix="kesh-install-") as prefix:
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                       check=True, capture_output=True)
        installed = os.path.join(prefix, "bin", "kesh")
        manual = os.path.join(prefix, "share", "man", "man1", "kesh.1")
        for path in (installed, manual):
            if not os.path.isfile(path):
                print(f"FAIL: {path} was not installed")
                return 1
        script = os.path.join(prefix, "hello")
        with open(script, "w") as f:
            f.write(f"#!{installed} -f\n")
            f.write('BEGIN { for (i = 1; i < ARGC; i++) printf "%s%s", ARGV[i], (i < ARGC - 1 ? " " : "\\n") }\n')
        os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        proc = subprocess.run([script, "one", "two"], capture_output=True, timeout=20)
        if proc.returncode != 0 or proc.stdout != b"one two\n":
            print(f"FAIL: script gave status {proc.returncode}, stdout {proc.stdout!r}, stderr {proc.stderr!r}")
            return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
