#!/usr/bin/env python3
"""Deterministic histories of the two shapes that make the per-commit work expensive,
written through `git fast-import`.

usage: gen_stress.py DIR --shape header|moves [--seed S]

header: one generated header of 25,000 lines edited in 1,500 commits, a few lines at a
        time, with a regeneration that touches lines all over the file every 50 commits
        (the line difference dominates).
moves:  5,000 files, then one commit that moves every file to another directory and
        edits each of them (rename pairing compares many candidates).
"""
import argparse
import random

from fast_import import FastImport


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--shape", choices=["header", "moves"], required=True)
    ap.add_argument("--seed", type=int, default=20261217)
    a = ap.parse_args()
    rnd = random.Random(a.seed)

    fi = FastImport(a.dir)
    w = fi.write
    when = [1600000000]

    def commit(message, changes):
        when[0] += 3600
        w("commit refs/heads/main\n")
        w("author Bench <bench@example.com> %d +0000\n" % when[0])
        w("committer Bench <bench@example.com> %d +0000\n" % when[0])
        msg = message.encode()
        w("data %d\n" % len(msg))
        w(msg)
        w("\n")
        for line in changes:
            w(line)
        w("\n")

    def inline(path, text):
        body = text.encode()
        return "M 100644 inline %s\ndata %d\n%s\n" % (path, len(body), text)

    def code_line(i):
        kind = i % 9
        if kind == 0:
            return "\n"
        if kind == 4:
            return "    }\n"
        return "    auto value_%d = compute(%d, %d);\n" % (rnd.randrange(10**6), i, rnd.randrange(977))

    if a.shape == "header":
        lines = [code_line(i) for i in range(25000)]
        commit("generate the header", [inline("include/lib.hpp", "".join(lines))])
        for c in range(1, 1500):
            if c % 50 == 0:
                for _ in range(400):
                    at = rnd.randrange(len(lines))
                    lines[at] = code_line(at)
            else:
                for _ in range(rnd.randint(1, 6)):
                    at = rnd.randrange(len(lines))
                    if rnd.random() < 0.3:
                        lines.insert(at, code_line(at))
                    elif rnd.random() < 0.2 and len(lines) > 1000:
                        del lines[at]
                    else:
                        lines[at] = code_line(at)
            commit("edit %d" % c, [inline("include/lib.hpp", "".join(lines))])
    else:
        files = {}
        for f in range(5000):
            files[f] = [code_line(i) for i in range(60)]
        commit("add the sources", [inline("src/f%04d.cpp" % f, "".join(body)) for f, body in files.items()])
        changes = []
        for f, body in files.items():
            body[rnd.randrange(len(body))] = code_line(7)
            body.insert(rnd.randrange(len(body)), "    // moved\n")
            changes.append("D src/f%04d.cpp\n" % f)
            changes.append(inline("lib/f%04d.cpp" % f, "".join(body)))
        commit("move and edit every source", changes)

    fi.finish()


if __name__ == "__main__":
    main()
