#!/usr/bin/env python3
"""Every cell of every table of a manual page's source is on the rendered page.

The page is rendered by mandoc and by man (groff), as a user reads it; each
data row of each tbl table in the source must come out as one line holding
its cells in order. A cell lost on the way (the build filling in the source,
a tbl mistake) fails the check with the row it belongs to.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys


def plain(roff):
    text = roff.replace("\\-", "-").replace("\\%", "").replace("\\&", "").replace("\\e", "\\")
    return re.sub(r"\\f[BIRP]|\\f\(..|\\f\[[^\]]*\]", "", text).strip()


def tables(source):
    """Each table's data rows as lists of cells."""
    found = []
    lines = open(source, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith(".TS"):
            i += 1
            tab = "\t"
            if lines[i].rstrip().endswith(";"):  # the options line
                m = re.search(r"tab\s*\((.)\)", lines[i])
                if m:
                    tab = m.group(1)
                i += 1
            while not lines[i].rstrip().endswith("."):  # the format lines
                i += 1
            i += 1
            rows = []
            while not lines[i].startswith(".TE"):
                if not lines[i].startswith(".") and lines[i].strip() not in ("_", "="):
                    rows.append([plain(c) for c in lines[i].split(tab)])
                i += 1
            found.append(rows)
        i += 1
    return found


def renderings(page):
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    out = {}
    if shutil.which("mandoc"):
        out["mandoc"] = subprocess.run(["mandoc", "-T", "utf8", "-O", "width=200", page],
                                       capture_output=True, text=True, check=True).stdout
    if shutil.which("man"):
        out["man"] = subprocess.run(["man", "-l", page], env=env, capture_output=True, text=True,
                                    check=True).stdout
    for k, text in out.items():
        text = re.sub(".\b", "", text)  # overstrike for bold and underline
        out[k] = text.replace("\u2212", "-").replace("\u2010", "-")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--source", required=True, help="the page as written (.1.in)")
    ap.add_argument("--page", required=True, help="the page as built")
    args = ap.parse_args()
    name = os.path.basename(args.page)
    found = tables(args.source)
    rendered = renderings(args.page)
    if not rendered:
        print("neither mandoc nor man is installed")
        return 1
    failures = []
    for renderer, text in rendered.items():
        lines = text.splitlines()
        for t, rows in enumerate(found, 1):
            for row in rows:
                pattern = re.compile(r"\s+".join(re.escape(c) for c in row if c))
                if not any(pattern.search(line) for line in lines):
                    failures.append(f"{name} ({renderer}), table {t}: row {' | '.join(row)} is not whole")
    for f in failures:
        print(f)
    if failures:
        return 1
    print(f"{name}: {sum(len(r) for r in found)} rows in {len(found)} tables, every cell rendered")
    return 0


if __name__ == "__main__":
    sys.exit(main())
