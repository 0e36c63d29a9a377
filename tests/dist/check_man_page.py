#!/usr/bin/env python3
"""Keeps a manual page in step with its program's --help.

The options the program's --help lists and the options the page's OPTIONS
section has entries for must be the same; a long option named anywhere else
on the page (in an example, say) must be one of the program's or of the
other programs given with --other. With --lint the page must also pass
mandoc's and man's checks without a single message.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

OPTION = re.compile(r"(?<![\w\\-])(--?[A-Za-z][\w-]*)")
LONG_OPTION = re.compile(r"(?<![\w\\-])(--[A-Za-z][\w-]*)")


def help_options(program):
    """Options in the first column of the program's --help."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    out = subprocess.run([program, "--help"], env=env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        sys.exit(f"{program} --help ended with {out.returncode}: {out.stderr}")
    options = set()
    for line in out.stdout.splitlines():
        # An option line starts a little indented with the option itself;
        # descriptions run on, further in, and may name options too.
        m = re.match(r"^ {1,4}(-[^\s,]+(?:,\s+-[^\s,]+)*)", line)
        if m:
            options.update(OPTION.findall(m.group(1)))
    if not options:
        sys.exit(f"{program} --help lists no options")
    return options


def plain(roff):
    """The text of roff source: escapes for dashes and fonts undone."""
    text = roff.replace("\\-", "-").replace("\\%", "").replace("\\&", "")
    text = re.sub(r"\\f[BIRP]|\\f\(..|\\f\[[^\]]*\]", "", text)
    return text


def page_options(page):
    """Options with an entry under OPTIONS, and long options named anywhere."""
    entries, named = set(), set()
    section = None
    tag_next = False
    with open(page, encoding="utf-8") as f:
        for line in f:
            if line.startswith('.\\"'):
                continue
            if line.startswith(".SH"):
                section = line[3:].strip().strip('"')
                continue
            text = plain(line)
            named.update(LONG_OPTION.findall(text))
            if section != "OPTIONS":
                continue
            if line.startswith((".TP", ".TQ")):
                tag_next = True
                continue
            if tag_next:
                entries.update(OPTION.findall(text))
                tag_next = False
    return entries, named


def lint(page):
    problems = []
    if shutil.which("mandoc"):
        r = subprocess.run(["mandoc", "-T", "lint", "-W", "style", page], capture_output=True, text=True)
        problems += (r.stdout + r.stderr).splitlines()
    else:
        problems.append("mandoc is not installed")
    if shutil.which("man"):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        r = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True, text=True)
        problems += r.stderr.splitlines()
        if r.returncode != 0:
            problems.append(f"man ended with {r.returncode}")
    else:
        problems.append("man is not installed")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--page", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--other", action="append", default=[], help="another program the page may name options of")
    ap.add_argument("--only-entries", action="store_true",
                    help="leave out the options named outside OPTIONS (the other programs are not built)")
    ap.add_argument("--lint", action="store_true")
    args = ap.parse_args()

    failures = []
    own = help_options(args.program)
    others = set()
    for program in args.other:
        others |= help_options(program)
    entries, named = page_options(args.page)
    name = os.path.basename(args.page)
    for o in sorted(own - entries):
        failures.append(f"{name}: --help lists {o}, OPTIONS has no entry for it")
    for o in sorted(entries - own):
        failures.append(f"{name}: OPTIONS describes {o}, which --help does not list")
    if not args.only_entries:
        for o in sorted(named - own - others - entries):
            failures.append(f"{name}: names {o}, which no program takes")
    if args.lint:
        failures += [f"{name}: {p}" for p in lint(args.page)]

    for f in failures:
        print(f)
    if failures:
        return 1
    print(f"{name}: {len(entries)} options, in step with --help")
    return 0


if __name__ == "__main__":
    sys.exit(main())
