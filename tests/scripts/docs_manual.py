#!/usr/bin/env python3
"""The manual page renders without warnings and documents every option of the
option table and every special variable that the records layer binds.

The names are read from the sources that define them, so a new option or
variable without documentation fails here."""
import os
import re
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def source(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def main():
    manual = os.path.join(ROOT, "docs", "kesh.1")
    proc = subprocess.run(["groff", "-ww", "-man", "-Tutf8", manual], capture_output=True)
    problems = []
    if proc.returncode != 0 or proc.stderr:
        problems.append("groff: " + proc.stderr.decode("utf-8", "replace"))
    # Strip the overstrike of bold and underlined text.
    text = re.sub(r".\x08", "", proc.stdout.decode("utf-8", "replace"))
    text = text.replace("\u2010", "-").replace("\u2212", "-")

    table = source("src/startup/options.cpp")
    body = table[table.index("option_table["):]
    body = body[:body.index("};")]
    options = re.findall(r'\{\s*OPT_\w+\s*,\s*\d+\s*,\s*\w+\s*,\s*"([^"]+)"\s*(?:,\s*\d+\s*)?\}', body)
    if len(options) < 10:
        problems.append(f"could not read the option table (found {options})")
    variables = re.findall(r'bind\("(\w+)"', source("src/records/variables.cpp"))
    variables += ["ENVIRON", "ARGV"]
    field = source("src/records/field.cpp")
    variables += re.findall(r'"(\w+)"', field[field.index("names[] = {"):].split("}")[0])
    if len(variables) < 15:
        problems.append(f"could not read the special variables (found {variables})")

    for name in options:
        if not re.search(r"(-W |--)" + re.escape(name) + r"\b", text):
            problems.append(f"option {name} is not documented as -W {name} or --{name}")
    for name in variables:
        if not re.search(r"(?m)^\s+" + re.escape(name) + r"\b", text):
            problems.append(f"special variable {name} has no entry")
    for name in ("KESH_LONG_OPTIONS", "KESHBINMODE", "WHINY_USERS"):
        if name not in text:
            problems.append(f"environment variable {name} is not documented")
    # Command pipes make no temporary files: the variable that placed them is
    # documented as no longer read, and no file of theirs is described.
    if not re.search(r"KESHTMPDIR\n\s*No\s+longer\s+read", text):
        problems.append("KESHTMPDIR is not documented as no longer read")
    if "temporary file" in text.replace("no temporary files", ""):
        problems.append("temporary files of command pipes are still described")
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
                    "FILES", "EXAMPLES"):
        if not re.search(r"(?m)^" + section + r"$", text):
            problems.append(f"section {section} is missing")
    for p in problems:
        print("FAIL " + p)
    checked = len(options) + len(variables) + 13
    print(f"{checked - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
