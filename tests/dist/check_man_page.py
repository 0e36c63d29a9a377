#!/usr/bin/env python3
"""Keeps a manual page in step with its program's --help.

The options the program's --help lists and the options the page's OPTIONS
section has entries for must be the same, each entry naming the value its
option takes in --help (case and angle brackets aside: "<path>" is
.I path) and a flag none; a long option named anywhere else on the page (in
an example, say) must be one of the program's or of the other programs given
with --other. With --lint the page must also pass mandoc's and man's checks
without a single message. A program's --help is printed from its table of
options, so the page is checked against that table as the user reads it.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

OPTION = re.compile(r"(?<![\w\\-])(--?[A-Za-z][\w-]*)")
LONG_OPTION = re.compile(r"(?<![\w\\-])(--[A-Za-z][\w-]*)")


NAMES = re.compile(r"^ {1,4}(-[^\s,]+(?:,\s+-[^\s,]+)*)")


def help_options(program):
    """Options in the first column of the program's --help, each with the
    value it shows ("" for a flag)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
    env.pop("LANGUAGE", None)
    out = subprocess.run([program, "--help"], env=env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        sys.exit(f"{program} --help ended with {out.returncode}: {out.stderr}")
    lines = out.stdout.splitlines()
    # An option line starts a little indented with the option itself, then
    # its value; the description runs on in a column of its own, found from
    # the lines where two blanks or more stand before it. An option too long
    # for that column has the line to itself.
    starts = [len(m.group(0)) for m in (re.match(r"^ {1,4}-\S*(?: \S+)*\s{2,}", line) for line in lines) if m]
    column = max(set(starts), key=starts.count) if starts else 0
    options = {}
    for line in lines:
        m = NAMES.match(line)
        if not m:
            continue
        first = line if len(line) < column or line[column - 1] != " " else line[:column]
        value = first[m.end():].strip()
        for o in OPTION.findall(m.group(1)):
            options[o] = value
    if not options:
        sys.exit(f"{program} --help lists no options")
    return options


def same_value(shown, written):
    """A value as --help shows it and as the page's entry writes it."""
    def key(v):
        return re.sub(r"[\s<>\"]", "", v).lower()
    return key(shown) == key(written)


def plain(roff):
    """The text of roff source: escapes for dashes and fonts undone."""
    text = roff.replace("\\-", "-").replace("\\%", "").replace("\\&", "")
    text = re.sub(r"\\f[BIRP]|\\f\(..|\\f\[[^\]]*\]", "", text)
    return text


def page_options(page):
    """Options with an entry under OPTIONS (each with the value the entry
    writes after it), and long options named anywhere."""
    entries, named = {}, set()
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
                body = re.sub(r"^\.\w+\s*", "", text)
                names = OPTION.findall(body)
                value = body[body.rfind(names[-1]) + len(names[-1]):] if names else ""
                for o in names:
                    entries[o] = " ".join(value.replace("\"", " ").split())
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
    shown = help_options(args.program)
    own = set(shown)
    others = set()
    for program in args.other:
        others |= set(help_options(program))
    written, named = page_options(args.page)
    entries = set(written)
    name = os.path.basename(args.page)
    for o in sorted(own - entries):
        failures.append(f"{name}: --help lists {o}, OPTIONS has no entry for it")
    for o in sorted(entries - own):
        failures.append(f"{name}: OPTIONS describes {o}, which --help does not list")
    for o in sorted(own & entries):
        if not same_value(shown[o], written[o]):
            failures.append(f"{name}: {o} takes {shown[o] or 'no value'} in --help, "
                            f"{written[o] or 'no value'} on the page")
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
