#!/usr/bin/env python3
"""The programs' message catalogues (po/<program>/<language>.po).

  catalogue.py update [PROGRAM...]   gather the Tr texts of the sources into the
                                     catalogues (xgettext, msgmerge)
  catalogue.py check [PROGRAM...]    fail when a Tr text of the sources has no
                                     translation, or a translation lacks one of
                                     the text's %1 … %9
  catalogue.py compile PO OUT.cpp    the catalogue as a C++ table the program
                                     is built with (Python alone, no gettext)
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PO = os.path.join(ROOT, "po")
PLACEHOLDER = re.compile(r"%[1-9]")


def programs(given):
    return given or sorted(d for d in os.listdir(PO) if os.path.isdir(os.path.join(PO, d)))


def sources(program):
    found = []
    with open(os.path.join(PO, program, "POTFILES"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                found += sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, line)))
    return found


def extract(program, pot):
    subprocess.run(["xgettext", "--from-code=UTF-8", "--language=C++", "--keyword", "--keyword=Tr",
                    "--keyword=TrLater", "--add-location=file", "--add-comments=TRANSLATORS:",
                    "--package-name=" + program, "--msgid-bugs-address=https://example.org/cmux-demo/", "--no-wrap", "-o", pot]
                   + sources(program), cwd=ROOT, check=True)


def unquote(s):
    """The octets of a PO string's body (between its quotes)."""
    out = bytearray()
    raw = s.encode("utf-8")
    i = 0
    simple = {ord("n"): 10, ord("t"): 9, ord("r"): 13, ord('"'): 34, ord("\\"): 92, ord("a"): 7, ord("b"): 8,
              ord("f"): 12, ord("v"): 11}
    while i < len(raw):
        c = raw[i]
        if c == 92 and i + 1 < len(raw):
            n = raw[i + 1]
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
            m = re.match(rb"[0-7]{1,3}", raw[i + 1:])
            if m:
                out.append(int(m.group(0), 8) & 0xFF)
                i += 1 + len(m.group(0))
                continue
        out.append(c)
        i += 1
    return bytes(out)


def entries(path):
    """(msgid, msgstr, fuzzy) of a PO file's live entries, the header left out.
    Entries are separated by blank lines, as gettext's tools write them."""
    found = []
    with open(path, encoding="utf-8") as f:
        paragraphs = f.read().split("\n\n")
    for paragraph in paragraphs:
        fields = {}
        field = None
        fuzzy = False
        for line in paragraph.splitlines():
            if line.startswith("#~"):
                fields = {}
                break
            if line.startswith("#,"):
                fuzzy = fuzzy or "fuzzy" in line
                continue
            if line.startswith("#") or not line.strip():
                continue
            m = re.match(r'^(msgid|msgstr|msgctxt|msgid_plural|msgstr\[\d+\])\s+"(.*)"$', line)
            if m:
                field = m.group(1)
                fields[field] = unquote(m.group(2))
                continue
            m = re.match(r'^"(.*)"$', line)
            if m and field:
                fields[field] += unquote(m.group(1))
        if fields.get("msgid"):
            found.append((fields["msgid"], fields.get("msgstr", b""), fuzzy))
    return found


def cpp_string(octets):
    out = '"'
    for b in octets:
        ch = chr(b)
        if ch == '"' or ch == "\\":
            out += "\\" + ch
        elif 32 <= b < 127 and ch != "?":
            out += ch
        else:
            out += "\\%03o" % b
    return out + '"'


def compile_po(po, out):
    language = os.path.splitext(os.path.basename(po))[0]
    live = sorted((i, s) for i, s, fuzzy in entries(po) if s and not fuzzy)
    name = "k" + re.sub(r"\W", "_", language)
    lines = [
        f"// Compiled from {os.path.relpath(po, ROOT)} by scripts/catalogue.py; not to be edited.",
        '#include "platform/Messages.h"',
        "",
        "#include <iterator>",
        "",
        "namespace {",
        "",
        f"constexpr platform::Translation {name}[] = {{",
    ]
    lines += [f"    {{{cpp_string(i)}, {cpp_string(s)}}}," for i, s in live]
    table = f"{name}, std::size({name})" if live else "nullptr, 0"
    if not live:
        lines = lines[:-1]
    lines += [
        "};" if live else "",
        "",
        "const bool kAdded = (platform::AddCatalogue({" + cpp_string(language.encode()) + f", {table}}}), true);",
        "",
        "}  // namespace",
        "",
    ]
    text = "\n".join(lines)
    if not os.path.exists(out) or open(out, encoding="utf-8").read() != text:
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)


def update(program):
    with tempfile.TemporaryDirectory() as tmp:
        pot = os.path.join(tmp, program + ".pot")
        extract(program, pot)
        for po in glob.glob(os.path.join(PO, program, "*.po")):
            subprocess.run(["msgmerge", "--quiet", "--update", "--backup=none", "--add-location=file", "--no-wrap",
                            po, pot], check=True)
            print(f"{os.path.relpath(po, ROOT)}: {len(entries(po))} texts")


def check(program):
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        pot = os.path.join(tmp, program + ".pot")
        extract(program, pot)
        wanted = [i for i, _, _ in entries(pot)] if os.path.exists(pot) else []
    for po in sorted(glob.glob(os.path.join(PO, program, "*.po"))):
        name = os.path.relpath(po, ROOT)
        have = {i: (s, fuzzy) for i, s, fuzzy in entries(po)}
        for msgid in wanted:
            text = msgid.decode("utf-8")
            s, fuzzy = have.get(msgid, (b"", False))
            if not s:
                problems.append(f"{name}: no translation of {text!r}")
            elif fuzzy:
                problems.append(f"{name}: the translation of {text!r} is marked fuzzy")
            elif sorted(PLACEHOLDER.findall(text)) != sorted(PLACEHOLDER.findall(s.decode("utf-8"))):
                problems.append(f"{name}: the translation of {text!r} does not keep its %1 … %9")
    return problems


def main(argv):
    if len(argv) < 2 or argv[1] not in ("update", "check", "compile"):
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "compile":
        compile_po(argv[2], argv[3])
        return 0
    if argv[1] == "update":
        for p in programs(argv[2:]):
            update(p)
        return 0
    problems = []
    for p in programs(argv[2:]):
        problems += check(p)
    for p in problems:
        print(p)
    if problems:
        print("scripts/update-po.sh gathers new texts into the catalogues; translate them there.")
        return 1
    print("every text has its translation")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
