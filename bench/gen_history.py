#!/usr/bin/env python3
"""Deterministic synthetic history for benchmarks, written through `git fast-import`.

usage: gen_history.py DIR [--commits N] [--files N] [--branches N] [--seed S] [--files-per-dir N]

The history has edits of text files of varied sizes, renames (exact and edited), deletions,
binary files, merges of side lines, and a number of local branches and tags.
"""
import argparse
import random
import subprocess

from fast_import import FastImport


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--commits", type=int, default=30000)
    ap.add_argument("--files", type=int, default=400)
    ap.add_argument("--branches", type=int, default=50)
    ap.add_argument("--seed", type=int, default=20261217)
    # Long histories add thousands of files; in a few flat directories every commit would
    # rewrite trees of thousands of entries, which is what made fast-import crawl.
    ap.add_argument("--files-per-dir", type=int, default=0, help="a new sub-directory every N files (0: none)")
    a = ap.parse_args()
    rnd = random.Random(a.seed)

    fi = FastImport(a.dir)
    w = fi.write

    def data(b):
        w("data %d\n" % len(b))
        w(b)
        w("\n")

    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota",
             "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau"]
    dirs = ["src", "src/core", "src/util", "lib", "docs", "tests", "include/x", "tools"]
    authors = [("Dev %d" % i, "dev%d@example.com" % i) for i in range(40)]

    def line():
        return " ".join(rnd.choice(words) for _ in range(rnd.randint(2, 12))) + "\n"

    files = {}  # path -> list of lines (text) or bytes (binary)
    next_file = [0]

    def new_path():
        next_file[0] += 1
        d = rnd.choice(dirs)
        if a.files_per_dir:
            d += "/part%04d" % (next_file[0] // a.files_per_dir)
        return "%s/file%05d.%s" % (d, next_file[0], rnd.choice(["c", "h", "txt", "md"]))

    mark = [0]
    t0 = 1500000000
    main_head = None

    def put(path):
        content = files[path]
        b = content if isinstance(content, bytes) else "".join(content).encode()
        w("M 100644 inline %s\n" % path)
        data(b)

    # Root commit with the initial files.
    for _ in range(a.files):
        p = new_path()
        if rnd.random() < 0.03:
            files[p] = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(100, 4000))) + b"\0"
        else:
            files[p] = [line() for _ in range(rnd.randint(5, 400))]
    mark[0] += 1
    root = mark[0]
    w("commit refs/heads/main\nmark :%d\n" % root)
    w("author Root <root@example.com> %d +0000\ncommitter Root <root@example.com> %d +0000\n" % (t0, t0))
    data(b"root\n")
    for p in sorted(files):
        put(p)
    w("\n")
    main_head = root
    when = t0
    branch_points = []

    for i in range(1, a.commits):
        when += rnd.randint(60, 20000)
        ops = []
        r = rnd.random()
        paths = list(files)
        if r < 0.02 and len(paths) > 10:  # rename, sometimes edited
            p = rnd.choice(paths)
            q = new_path()
            files[q] = files.pop(p)
            if not isinstance(files[q], bytes) and rnd.random() < 0.5:
                k = rnd.randrange(len(files[q]) or 1)
                files[q][k:k + 1] = [line()]
            ops.append(("D", p))
            ops.append(("M", q))
        elif r < 0.03 and len(paths) > 10:  # deletion
            p = rnd.choice(paths)
            files.pop(p)
            ops.append(("D", p))
        elif r < 0.06:  # new file
            p = new_path()
            files[p] = [line() for _ in range(rnd.randint(1, 200))]
            ops.append(("M", p))
        else:  # edits of a few files
            for p in rnd.sample(paths, min(len(paths), rnd.randint(1, 4))):
                c = files[p]
                if isinstance(c, bytes):
                    files[p] = c + bytes([rnd.getrandbits(8)])
                else:
                    for _ in range(rnd.randint(1, 6)):
                        k = rnd.randrange(len(c) + 1)
                        op = rnd.random()
                        if op < 0.4 or not c:
                            c.insert(k, line())
                        elif op < 0.7:
                            del c[min(k, len(c) - 1)]
                        else:
                            c[min(k, len(c) - 1)] = line()
                ops.append(("M", p))
        parents = [main_head]
        # Now and then merge a short side line.
        if rnd.random() < 0.01:
            side = main_head
            for _ in range(rnd.randint(1, 3)):
                when += 1
                p = rnd.choice(list(files))
                if not isinstance(files[p], bytes):
                    files[p].append(line())
                mark[0] += 1
                m = mark[0]
                w("commit refs/heads/main\nmark :%d\n" % m)
                w("author Side <side@example.com> %d +0100\ncommitter Side <side@example.com> %d +0100\n" % (when, when))
                data(b"side work\n")
                w("from :%d\n" % side)
                put(p)
                w("\n")
                side = m
            parents = [main_head, side]
        mark[0] += 1
        m = mark[0]
        name, email = rnd.choice(authors)
        tz = rnd.choice(["+0000", "-0500", "+0200", "+0530", "-0800"])
        w("commit refs/heads/main\nmark :%d\n" % m)
        w("author %s <%s> %d %s\ncommitter %s <%s> %d %s\n" % (name, email, when, tz, name, email, when, tz))
        data(("change %d: %s" % (i, line())).encode())
        w("from :%d\n" % parents[0])
        for p in parents[1:]:
            w("merge :%d\n" % p)
        for kind, p in ops:
            if kind == "D":
                w("D %s\n" % p)
            else:
                put(p)
        w("\n")
        main_head = m
        if rnd.random() < a.branches / a.commits:
            branch_points.append(m)

    for k in range(a.branches):
        target = branch_points[k % len(branch_points)] if branch_points else main_head
        w("reset refs/heads/topic/b%03d\nfrom :%d\n\n" % (k, target))
        if k % 5 == 0:
            w("reset refs/tags/v%d.0\nfrom :%d\n\n" % (k, target))
    fi.finish()
    subprocess.run(["git", "-C", a.dir, "checkout", "-q", "main"], check=True, env=fi.env)


if __name__ == "__main__":
    main()
