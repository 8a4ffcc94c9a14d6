#!/usr/bin/env python3
"""Every project path ARCHITECTURE.md names exists: a map that points at a moved or
deleted file misleads the next reader. Paths are the backquoted names under the
project's top folders, or under a module folder of src/ ("repo/tree.cpp");
"{h,cpp}" expands, a "*" must match something, placeholders (NAME, <module>) are
checked up to them."""
import glob
import itertools
import os
import re
import sys

root = sys.argv[1]
top = ("src/", "tests/", "cmake/", "fuzz/", "bench/", "packaging/", ".ci/")
modules = [d + "/" for d in os.listdir(os.path.join(root, "src")) if os.path.isdir(os.path.join(root, "src", d))]


def expand(name):
    m = re.search(r"\{([^}]*)\}", name)
    if not m:
        return [name]
    return list(itertools.chain.from_iterable(
        expand(name[:m.start()] + alt + name[m.end():]) for alt in m.group(1).split(",")))


def project_path(token):
    token = token.split(" ")[0].rstrip(".,:;")
    if token.startswith(top) or token in ("CMakeLists.txt", "dev", "CHANGELOG.md", "RELEASING.md", "LICENSE"):
        return token
    if token.startswith(tuple(modules)):
        return "src/" + token
    return None


text = open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8").read()
checked, missing = 0, []
for token in re.findall(r"`([^`\n]+)`", text):
    path = project_path(token)
    if path is None:
        continue
    for name in expand(path):
        cut = re.search(r"NAME|<", name)
        if cut:
            name = os.path.dirname(name[:cut.start()])
        checked += 1
        if not glob.glob(os.path.join(root, name)):
            missing.append(name)
if missing:
    print("ARCHITECTURE.md names paths that do not exist:\n  " + "\n  ".join(sorted(set(missing))))
    sys.exit(1)
if checked < 20:
    print(f"only {checked} paths found in ARCHITECTURE.md: the pattern no longer reads it")
    sys.exit(1)
print(f"{checked} paths named in ARCHITECTURE.md exist")
