#!/usr/bin/env python3
"""Builds the Debian package with `cpack -G DEB` and checks it.

Usage: deb_package.py KESH      (KESH in its build directory; exit status 0 = pass)

- the file is kesh_<version>_<arch>.deb; `dpkg-deb -c` lists /usr/bin/kesh,
  the compressed manual page and the copyright file, nothing outside /usr;
  `dpkg-deb -I` shows the name, version, architecture, the shared-library
  dependencies and both maintainer scripts;
- `dpkg-deb -x` into a scratch directory: the extracted binary runs a program
  and `man -l` formats the extracted page;
- the maintainer scripts, run against a scratch alternatives tree
  (update-alternatives --root), offer kesh for awk at priority 1 with nawk and
  the manual pages as slaves, never take over from an AWK of higher priority,
  follow `--set`, and unregister on removal;
- lintian, when installed, reports no error;
- under CI (CI=true) as root: `apt-get install ./kesh_*.deb`, /usr/bin/kesh and
  `man kesh` work, the awk alternative is set to kesh and reset, the package
  is purged, and the awk alternative is left exactly as it was found.

No AWK is ever run: the alternative is checked with `update-alternatives
--query` and by reading the links, and kesh is run by its own path.
"""
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(name, cond, detail=""):
    if not cond:
        failures.append(f"{name}: {detail}")
    return cond


def run(args, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 600)
    return subprocess.run(args, **kw)


def query(name, root=None):
    """update-alternatives --query NAME: (status, value, {alternative: (priority, slaves)})
    or None when the group does not exist."""
    args = ["update-alternatives"] + (["--root", root] if root else []) + ["--query", name]
    proc = run(args)
    if proc.returncode != 0:
        return None
    status = value = None
    alternatives = {}
    current = None
    in_slaves = False
    for line in proc.stdout.splitlines():
        if line.startswith("Status: "):
            status = line.split(": ", 1)[1]
        elif line.startswith("Value: "):
            value = line.split(": ", 1)[1]
        elif line.startswith("Alternative: "):
            current = line.split(": ", 1)[1]
            alternatives[current] = [None, {}]
            in_slaves = False
        elif line.startswith("Priority: ") and current:
            alternatives[current][0] = int(line.split(": ", 1)[1])
        elif line == "Slaves:":
            in_slaves = current is not None
        elif in_slaves and line.startswith(" "):
            slave, path = line.split()
            alternatives[current][1][slave] = path
        else:
            in_slaves = False
    return status, value, alternatives


def resolve(root, path):
    """Where PATH leads inside ROOT, following absolute links as if ROOT were /."""
    for _ in range(16):
        full = root + path
        if not os.path.islink(full):
            return path
        target = os.readlink(full)
        path = target if target.startswith("/") else os.path.join(os.path.dirname(path), target)
    return None


KESH_SLAVES = {
    "nawk": "/usr/bin/kesh",
    "awk.1.gz": "/usr/share/man/man1/kesh.1.gz",
    "nawk.1.gz": "/usr/share/man/man1/kesh.1.gz",
}
LINKS = {  # link -> where it leads when kesh is the chosen awk
    "/usr/bin/awk": "/usr/bin/kesh",
    "/usr/bin/nawk": "/usr/bin/kesh",
    "/usr/share/man/man1/awk.1.gz": "/usr/share/man/man1/kesh.1.gz",
    "/usr/share/man/man1/nawk.1.gz": "/usr/share/man/man1/kesh.1.gz",
}


def build_package(build_dir, out_dir):
    proc = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                "-B", out_dir], cwd=build_dir)
    if not check("cpack", proc.returncode == 0, proc.stdout + proc.stderr):
        return None
    version = run([os.path.join(build_dir, "kesh"), "-W", "version"]).stdout.split()[1]
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = os.path.join(out_dir, f"kesh_{version}_{arch}.deb")
    check("package name", os.path.isfile(deb), f"{deb} missing; made {os.listdir(out_dir)}")
    return deb if os.path.isfile(deb) else None


def check_contents(deb):
    listing = run(["dpkg-deb", "-c", deb]).stdout
    entries = {}
    for line in listing.splitlines():
        fields = line.split()
        entries[fields[5].lstrip(".")] = (fields[0], fields[1])
    for path, mode in (("/usr/bin/kesh", "-rwxr-xr-x"),
                       ("/usr/share/man/man1/kesh.1.gz", "-rw-r--r--"),
                       ("/usr/share/doc/kesh/copyright", "-rw-r--r--"),
                       ("/usr/share/doc/kesh/changelog.gz", "-rw-r--r--")):
        check(f"dpkg-deb -c {path}", entries.get(path) == (mode, "root/root"),
              f"got {entries.get(path)} in\n{listing}")
    outside = [p for p in entries if p != "/" and not p.startswith("/usr/")]
    check("dpkg-deb -c only /usr", not outside, f"{outside}")

    info = run(["dpkg-deb", "-I", deb]).stdout
    fields = dict(re.findall(r"^ ([A-Z][A-Za-z-]+): (.*)$", info, re.M))
    check("Package", fields.get("Package") == "kesh", info)
    check("Architecture", fields.get("Architecture") == run(["dpkg", "--print-architecture"]).stdout.strip(), info)
    depends = fields.get("Depends", "")
    check("Depends from shlibdeps", re.search(r"\blibc6 \(>= [0-9.]+\)", depends)
          and "libstdc++6" in depends, depends)
    for script in ("postinst", "prerm"):
        check(f"dpkg-deb -I {script}", re.search(rf"^ +\d+ bytes, +\d+ lines +\* +{script} ", info, re.M),
              info)


def check_extracted(deb, scratch):
    root = os.path.join(scratch, "root")
    proc = run(["dpkg-deb", "-x", deb, root])
    if not check("dpkg-deb -x", proc.returncode == 0, proc.stderr):
        return None
    kesh = os.path.join(root, "usr/bin/kesh")
    proc = run([kesh, '{ n += NF } END { print NR, n }'], input="a b\nc d e\n")
    check("extracted kesh", proc.returncode == 0 and proc.stdout == "2 5\n",
          f"status {proc.returncode}, {proc.stdout!r} {proc.stderr!r}")
    page = os.path.join(root, "usr/share/man/man1/kesh.1.gz")
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    proc = run(["man", "-l", "-P", "cat", page], env=env)
    check("man -l", proc.returncode == 0 and re.search(r"^NAME\n +kesh\b", proc.stdout, re.M)
          and "SYNOPSIS" in proc.stdout, f"status {proc.returncode}, {proc.stdout[:300]!r} {proc.stderr!r}")
    copyright_text = open(os.path.join(root, "usr/share/doc/kesh/copyright")).read()
    check("copyright", "License: Expat" in copyright_text
          and "Permission is hereby granted, free of charge" in copyright_text, copyright_text)
    return root


def check_maintainer_scripts(deb, scratch, root):
    """Runs postinst and prerm with update-alternatives confined to ROOT."""
    control = os.path.join(scratch, "control")
    run(["dpkg-deb", "-e", deb, control], check=True)
    for d in ("var/lib/dpkg/alternatives", "etc/alternatives"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    wrapper_dir = os.path.join(scratch, "bin")
    os.makedirs(wrapper_dir)
    real = shutil.which("update-alternatives")
    with open(os.path.join(wrapper_dir, "update-alternatives"), "w") as f:
        f.write(f'#!/bin/sh\nexec {real} --root "{root}" "$@"\n')
    os.chmod(os.path.join(wrapper_dir, "update-alternatives"), 0o755)
    env = dict(os.environ, PATH=wrapper_dir + ":" + os.environ["PATH"])

    def script(name, arg):
        proc = run(["sh", os.path.join(control, name), arg], env=env)
        check(f"{name} {arg}", proc.returncode == 0, proc.stdout + proc.stderr)

    def ua(*args):
        proc = run([real, "--root", root] + list(args))
        check("update-alternatives " + " ".join(args), proc.returncode == 0, proc.stdout + proc.stderr)

    # Alone, kesh becomes awk: there is nothing else to choose.
    script("postinst", "configure")
    q = query("awk", root)
    if check("alone: group", q is not None, "no awk group after postinst"):
        status, value, alts = q
        check("alone: priority and slaves", alts.get("/usr/bin/kesh") == [1, KESH_SLAVES], f"{alts}")
        check("alone: chosen", (status, value) == ("auto", "/usr/bin/kesh"), f"{status} {value}")
        for link, target in LINKS.items():
            check(f"alone: {link}", resolve(root, link) == target, f"leads to {resolve(root, link)}")
    script("prerm", "remove")
    check("alone: removed", query("awk", root) is None, "awk group still there")
    check("alone: link gone", not os.path.lexists(root + "/usr/bin/awk"), "")

    # Beside an AWK of higher priority, kesh waits until it is chosen.
    other = "/usr/bin/other-awk"
    shutil.copy(os.path.join(root, "usr/bin/kesh"), root + other)
    ua("--install", "/usr/bin/awk", "awk", other, "5", "--slave", "/usr/bin/nawk", "nawk", other)
    script("postinst", "configure")
    status, value, alts = query("awk", root)
    check("beside: registered", alts.get("/usr/bin/kesh") == [1, KESH_SLAVES], f"{alts}")
    check("beside: not taken over", (status, value) == ("auto", other), f"{status} {value}")
    check("beside: awk link", resolve(root, "/usr/bin/awk") == other, f"{resolve(root, '/usr/bin/awk')}")
    ua("--set", "awk", "/usr/bin/kesh")
    for link, target in LINKS.items():
        check(f"set: {link}", resolve(root, link) == target, f"leads to {resolve(root, link)}")
    script("postinst", "configure")  # an upgrade keeps the administrator's choice
    status, value, _ = query("awk", root)
    check("upgrade keeps choice", (status, value) == ("manual", "/usr/bin/kesh"), f"{status} {value}")
    script("prerm", "upgrade")
    check("prerm upgrade keeps it", "/usr/bin/kesh" in query("awk", root)[2], "")
    script("prerm", "remove")
    status, value, alts = query("awk", root)
    check("remove: unregistered", "/usr/bin/kesh" not in alts, f"{alts}")
    check("remove: falls back", (status, value) == ("auto", other), f"{status} {value}")
    check("remove: awk link", resolve(root, "/usr/bin/awk") == other, f"{resolve(root, '/usr/bin/awk')}")
    check("remove: man slave gone", not os.path.lexists(root + "/usr/share/man/man1/awk.1.gz"), "")


def check_lintian(deb):
    if not shutil.which("lintian"):
        print("lintian is not installed: its check is skipped")
        return
    proc = run(["lintian", "--fail-on", "error", deb])
    errors = [line for line in proc.stdout.splitlines() if line.startswith("E:")]
    check("lintian", proc.returncode == 0 and not errors, proc.stdout + proc.stderr)


def installed_version():
    proc = run(["dpkg-query", "-W", "-f", "${Status} ${Version}", "kesh"])
    if proc.returncode == 0 and proc.stdout.startswith("install ok installed"):
        return proc.stdout.split()[-1]
    return None


def apt(*args, cwd=None):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(["apt-get", "-y", "-o", "DPkg::Lock::Timeout=300"] + list(args), env=env, cwd=cwd,
               timeout=900)


def check_system_install(deb):
    """Installs the package on this machine and takes it away again."""
    if installed_version():
        print(f"kesh {installed_version()} is installed on this machine: the install check leaves it alone")
        return
    before = run(["update-alternatives", "--query", "awk"])
    before_awk = os.path.realpath("/usr/bin/awk") if os.path.lexists("/usr/bin/awk") else None
    before_q = query("awk")
    try:
        proc = apt("install", "./" + os.path.basename(deb), cwd=os.path.dirname(deb))
        if not check("apt-get install", proc.returncode == 0 and installed_version(), proc.stdout + proc.stderr):
            return
        proc = run(["/usr/bin/kesh", 'BEGIN { printf "%s %d\\n", "installed", 6 * 7 }'])
        check("/usr/bin/kesh", proc.stdout == "installed 42\n", f"{proc.stdout!r} {proc.stderr!r}")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
        proc = run(["man", "kesh"], env=env)
        check("man kesh", proc.returncode == 0 and re.search(r"^NAME\n +kesh\b", proc.stdout, re.M),
              f"status {proc.returncode} {proc.stdout[:200]!r} {proc.stderr!r}")
        status, value, alts = query("awk")
        check("installed: registered", alts.get("/usr/bin/kesh") == [1, KESH_SLAVES], f"{alts}")
        if before_q:
            check("installed: no take-over", value == before_q[1] or
                  max(p for p, _ in before_q[2].values()) < 1, f"{value}, before {before_q[1]}")
        proc = run(["update-alternatives", "--set", "awk", "/usr/bin/kesh"])
        check("--set awk", proc.returncode == 0, proc.stderr)
        for link, target in LINKS.items():
            check(f"system {link}", os.path.realpath(link) == target, os.path.realpath(link))
    finally:
        if before_q:
            status, value, _ = before_q
            args = ["--auto", "awk"] if status == "auto" else ["--set", "awk", value]
            run(["update-alternatives"] + args)
            check("reset awk", os.path.realpath("/usr/bin/awk") == before_awk, os.path.realpath("/usr/bin/awk"))
        proc = apt("purge", "kesh")
        check("apt-get purge", proc.returncode == 0 and not installed_version(), proc.stdout + proc.stderr)
    check("purged binary", not os.path.exists("/usr/bin/kesh"), "")
    after = run(["update-alternatives", "--query", "awk"])
    check("alternatives as before", (after.returncode, after.stdout) == (before.returncode, before.stdout),
          f"before:\n{before.stdout}\nafter:\n{after.stdout}")


def main():
    build_dir = os.path.dirname(os.path.abspath(sys.argv[1]))
    with tempfile.TemporaryDirectory(prefix="kesh-deb-") as scratch:
        deb = build_package(build_dir, os.path.join(scratch, "out"))
        if deb:
            check_contents(deb)
            root = check_extracted(deb, scratch)
            if root:
                check_maintainer_scripts(deb, scratch, root)
            check_lintian(deb)
            if os.environ.get("CI") == "true" and os.geteuid() == 0:
                # Runs of this test on one machine take turns: each one's
                # snapshot of the awk alternatives must not see another's
                # package come and go.
                lock_dir = "/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir()
                with open(os.path.join(lock_dir, "kesh-package-test.lock"), "w") as lock:
                    fcntl.flock(lock, fcntl.LOCK_EX)
                    check_system_install(deb)
            else:
                print("not CI as root: the package is not installed on this machine")
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
