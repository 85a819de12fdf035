#!/usr/bin/env python3
"""The layers of src/ point one way.

Each folder under src/ is a layer, and each module of a folder (a header and
the sources named like it; the parser's generated grammar.tab.h is the module
`tokens` of the frontend) may use only what the tables below allow:

  FOLDERS  folder -> the folders its files may include;
  MODULES  folder -> module -> the modules of the same folder it may include;
  PARTS    files that belong to a module of another name;
  INTERNAL headers that no file outside their own folder may include.

The script reads every `#include "..."` of the .cpp, .h and .y files under
src/ and fails, naming the file and line, on every include that the tables do
not allow, and on a folder or module the tables do not know. It also fails
when the tables themselves allow a circle. Adding a module or an edge means
adding it here, in the open, where a reviewer sees it; HACKING.md shows the
same layers.

Then it checks itself: it copies src/ to a scratch directory, plants an
include that points up a layer, one that closes a circle inside a folder and
one of another folder's internal header, and makes sure each is reported with
its file and line.

Usage: layering.py [ignored arguments]   (CTest passes the kesh binary)
"""
import os
import re
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The layers from the bottom up. frontend and engine stand side by side: both
# sit on program, and neither includes the other; startup joins them.
FOLDERS = {
    "core": set(),
    "regex": {"core"},
    "records": {"core", "regex"},
    "io": {"core", "regex", "records"},
    "program": {"core"},
    "builtins": {"core", "regex", "records", "io", "program"},
    "frontend": {"core", "regex", "records", "io", "program", "builtins"},
    "engine": {"core", "regex", "records", "io", "program", "builtins"},
    "startup": {"core", "regex", "records", "io", "program", "builtins", "frontend", "engine"},
}

MODULES = {
    "core": {
        "limits": set(),
        "globals": set(),
        "exit": set(),
        "integer": set(),
        "utf8": set(),
        "escapes": {"utf8"},
        "print_quoted": set(),
        "diagnostics": {"exit", "globals", "limits"},
        "pool": {"diagnostics", "exit", "globals"},
        "number_text": {"globals"},
        "number_format": {"integer", "pool"},
        "cell": {"diagnostics", "globals", "integer", "number_format", "number_text", "pool"},
        "chars": {"cell", "utf8"},
        "input_position": {"cell", "diagnostics"},
        "symbol": {"diagnostics", "pool"},
    },
    "regex": {
        "regex": set(),
        "re_internal": {"regex"},
        "re_scan": {"re_internal", "subject"},
        "re_compile": {"re_internal"},
        "re_match": {"re_internal"},
        "re_print": {"regex"},
        "re_engine": {"re_internal", "regex"},
        "cache": {"re_engine", "regex"},
        "subject": {"regex"},
    },
    "records": {
        "special": set(),
        "csv_masks": set(),
        "csv": {"csv_masks"},
        "split": {"csv", "csv_masks"},
        "array": {"special", "split"},
        "field": {"csv", "special", "split"},
        "header": {"array", "field", "split"},
        "variables": {"array", "field", "special"},
    },
    "io": {
        "input": set(),
        "main_input": {"files", "input"},
        "pipes": {"input"},
        "files": {"input", "pipes"},
        "print": {"files"},
    },
    "program": {
        "instructions": set(),
        "program": {"instructions"},
    },
    "builtins": {
        "handlers": set(),
        "random": {"handlers"},
        "substitute": {"handlers"},
        "bits": {"handlers"},
        "getline": {"handlers"},
        "numeric": {"handlers"},
        "output": {"handlers"},
        "split": {"handlers"},
        "string": {"handlers", "substitute"},
        "system": {"handlers"},
        "table": {"handlers"},
    },
    "frontend": {
        "tokens": set(),
        "keywords": {"tokens"},
        "scanner": {"tokens"},
        "syntax_error": {"keywords", "scanner", "tokens"},
        "source_context": {"scanner"},
        "code": {"scanner"},
        "function": {"code", "scanner"},
        "codegen": {"code", "function", "scanner"},
        "codegen_stmt": {"codegen", "code", "function", "scanner"},
        "listing": {"code", "function", "scanner"},
        "grammar": {"code", "codegen", "function", "scanner", "syntax_error"},
        "compile": {"code", "function", "listing", "scanner", "source_context"},
    },
    "engine": {
        "execute": set(),
    },
    "startup": {
        "locale": set(),
        "options": {"locale"},
        "startup": {"options"},
        "main": {"locale", "startup"},
    },
}

# Files that belong to a module of another name: the parts of one module
# split over several files (the CSV record search is built twice, for two
# vector widths, from one header of its own, and so is the fixed-string search;
# the UTF-8 count has a file built for 256-bit vectors).
PARTS = {
    "core": {"utf8_wide": "utf8"},
    "records": {"csv_parity": "csv", "csv_wide": "csv"},
    "regex": {"find_blocks": "re_engine", "find_wide": "re_engine"},
}

# Headers that only files of their own folder may include.
INTERNAL = {
    "regex/re_internal.h",
    "regex/re_engine.h",
    "records/csv_parity.h",
    "regex/find_blocks.h",
    "builtins/substitute.h",
    "frontend/codegen.h",
    "frontend/function.h",
    "frontend/listing.h",
    "frontend/syntax_error.h",
    "grammar.tab.h",
}

# The parser's generated header (the token codes) lies in the build tree; it
# is the frontend's module `tokens`.
GENERATED = {"grammar.tab.h": ("frontend", "tokens")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def module_of(path, folder=None):
    """The module of a file name: its name up to the first dot, or the module
    PARTS assigns it to."""
    name = os.path.basename(path).split(".")[0]
    return PARTS.get(folder, {}).get(name, name)


def circle(edges):
    """A circle among the edges (node -> set of nodes), as a list, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt] if nxt in path else [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def check_tables():
    problems = []
    found = circle(FOLDERS)
    if found:
        problems.append("the folder table allows a circle: " + " -> ".join(found))
    for folder, modules in MODULES.items():
        for module, allowed in modules.items():
            for other in allowed:
                if other not in modules:
                    problems.append(f"the module table of {folder} names unknown {other}")
        found = circle(modules)
        if found:
            problems.append(f"the module table of {folder} allows a circle: " + " -> ".join(found))
    return problems


def check_tree(src):
    """Every include under src that the tables do not allow, as file:line texts."""
    problems = []
    for folder in sorted(os.listdir(src)):
        folder_path = os.path.join(src, folder)
        if not os.path.isdir(folder_path):
            continue
        for name in sorted(os.listdir(folder_path)):
            if not name.endswith((".cpp", ".h", ".y")):
                continue
            path = os.path.join(folder_path, name)
            where = os.path.relpath(path, os.path.dirname(src))
            if folder not in FOLDERS:
                problems.append(f"{where}:1: folder {folder} is not in the layer table")
                continue
            module = module_of(name, folder)
            if module not in MODULES[folder]:
                problems.append(f"{where}:1: module {folder}/{module} is not in the module table")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    problem = check_include(folder, module, target)
                    if problem:
                        problems.append(f"{where}:{number}: #include \"{target}\": {problem}")
    return problems


def check_include(folder, module, target):
    if target in GENERATED:
        target_folder, target_module = GENERATED[target]
    elif "/" in target:
        target_folder = target.split("/")[0]
        target_module = module_of(target, target_folder)
    else:
        return "includes name a folder (\"folder/header.h\")"
    if target in INTERNAL and target_folder != folder:
        return f"{target} is internal to {target_folder}"
    if target_folder == folder:
        if target_module == module:
            return None
        if target_module not in MODULES[folder]:
            return f"module {folder}/{target_module} is not in the module table"
        if target_module not in MODULES[folder][module]:
            return f"{folder}/{module} may not use {folder}/{target_module}"
        return None
    if target_folder not in FOLDERS:
        return f"folder {target_folder} is not in the layer table"
    if target_folder not in FOLDERS[folder]:
        return f"{folder} may not use {target_folder}"
    return None


def self_test():
    """Plants wrong includes in a copy of src/ and expects each to be reported."""
    failures = []
    scratch = tempfile.mkdtemp(prefix="kesh-layering-")
    try:
        src = os.path.join(scratch, "src")
        shutil.copytree(os.path.join(ROOT, "src"), src)
        planted = [
            ("core/cell.cpp", '#include "engine/execute.h"\n', "core may not use engine"),
            ("core/diagnostics.cpp", '#include "core/cell.h"\n',
             "core/diagnostics may not use core/cell"),
            ("records/field.cpp", '#include "regex/re_internal.h"\n',
             "regex/re_internal.h is internal to regex"),
            ("engine/execute.cpp", '#include "frontend/code.h"\n', "engine may not use frontend"),
        ]
        for name, line, _ in planted:
            with open(os.path.join(src, name), "a", encoding="utf-8") as f:
                f.write(line)
        baseline = set(check_tree(os.path.join(ROOT, "src")))
        reported = [r for r in check_tree(src) if r not in baseline]
        for name, line, text in planted:
            with open(os.path.join(src, name), encoding="utf-8") as f:
                number = len(f.read().splitlines())
            expected = f"src/{name}:{number}: {line.strip()}: {text}"
            if expected not in reported:
                failures.append(f"planted include not reported as: {expected}")
        if len(reported) != len(planted):
            failures.append(f"expected {len(planted)} reports, got: {reported}")
    finally:
        shutil.rmtree(scratch)
    return failures


def main():
    problems = check_tables() + check_tree(os.path.join(ROOT, "src"))
    for p in problems:
        print(p)
    failures = self_test()
    for f in failures:
        print("self-test:", f)
    failed = int(bool(problems)) + int(bool(failures))
    print(f"layering: {2 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
