#!/usr/bin/python3
"""Writes the rule entries of packaging/RULES.md from the rule catalogue.

  rules-doc.py          rewrites packaging/RULES.md below its marker line
  rules-doc.py --check  fails, with the difference, when packaging/RULES.md is not what it writes

The entries come from check/core/rules.cpp (id, level, name, brief, full description, help: the
texts the tool's SARIF log gives) and packaging/rule-notes.txt (for a rule, a wrong and a right
form and the Windows Installer documentation pages that rule on it). What lies above the marker
is written by hand and kept as it is.
"""
import difflib
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
CATALOGUE = os.path.join(ROOT, "check", "core", "rules.cpp")
NOTES = os.path.join(ROOT, "packaging", "rule-notes.txt")
DOCUMENT = os.path.join(ROOT, "packaging", "RULES.md")
MARKER = ("<!-- The entries below are written by scripts/rules-doc.py from check/core/rules.cpp "
          "and packaging/rule-notes.txt: edit those and run it. -->")
LEVELS = {"E": "Error", "W": "Warning", "Level::kError": "Error", "Level::kWarning": "Warning",
          "Level::kNote": "Note"}
# The areas of the ids, as the catalogue numbers them.
AREAS = [
    ("CUST1", "The machine (1xxx)",
     "The machine verb reports these: what would stop the action on the machine it runs on."),
    ("CUST21", "A package: the action's definition and its place in the sequence (21xx)", ""),
    ("CUST22", "A package: the action data (22xx)", ""),
    ("CUST23", "A package: the configuration file the action writes (23xx)", ""),
    ("CUST24", "A package: who else can write there (24xx)",
     "Only Windows shows these: Wine has one user and no UAC (see WINE.md)."),
    ("CUST25", "A package: what the engine could not evaluate (25xx)", ""),
    ("CUST31", "What a real install showed (31xx)",
     "`try-package.sh` reports these (GUIDE.md, \"Trying\"); the check tool lists them in its "
     "catalogue and never reports them. A try runs under Wine: what it cannot prove is in "
     "WINE.md."),
]


def fail(message):
    print("rules-doc.py: " + message, file=sys.stderr)
    sys.exit(1)


def unescape(literal):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), literal)


def read_catalogue():
    with open(CATALOGUE, encoding="utf-8") as source:
        text = source.read()
    body = re.search(r"const Rule kRules\[\] = \{(.*?)\n\};", text, re.S)
    if not body:
        fail("no kRules in " + CATALOGUE)
    # Comments out, then each rule's braces: string literals (adjacent ones joined), names.
    code = re.sub(r"^\s*//.*$", "", body.group(1), flags=re.M)
    token = re.compile(r'(?:L"((?:[^"\\]|\\.)*)"\s*)+|[A-Za-z_][A-Za-z_0-9:]*|[{},]|\s+', re.S)
    rules, fields, depth, at = [], None, 0, 0
    while at < len(code):
        found = token.match(code, at)
        if not found:
            fail("cannot read the catalogue at: " + code[at:at + 60])
        at = found.end()
        word = found.group(0)
        if word.isspace() or word == ",":
            continue
        if word == "{":
            depth += 1
            fields = []
        elif word == "}":
            depth -= 1
            if len(fields) < 6:
                fail("a rule with %d fields: %r" % (len(fields), fields))
            rules.append(fields[:6])
        elif word.startswith('L"'):
            fields.append("".join(unescape(part) for part in
                                  re.findall(r'L"((?:[^"\\]|\\.)*)"', word)))
        else:
            fields.append(word)
    result = []
    for rule_id, level, name, brief, full, help_text in rules:
        if level not in LEVELS:
            fail("%s: level %s" % (rule_id, level))
        result.append({"id": rule_id, "level": LEVELS[level], "name": name, "brief": brief,
                       "full": full, "help": help_text})
    return result


def read_notes(ids):
    notes = {}
    current = None
    with open(NOTES, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if re.fullmatch(r"CUST\d{4}", line):
                if line not in ids:
                    fail("%s:%d: %s is no rule of the catalogue" % (NOTES, number, line))
                if line in notes:
                    fail("%s:%d: %s twice" % (NOTES, number, line))
                current = notes[line] = []
                continue
            found = re.fullmatch(r"(wrong|right|pages|wine): (.+)", line)
            if not found or current is None:
                fail("%s:%d: not RULE, or wrong:, right:, pages:, wine: below one" % (NOTES, number))
            current.append((found.group(1), found.group(2)))
    return notes


LABELS = {"wrong": "**Wrong:**", "right": "**Right:**", "wine": "**Under Wine:**",
          "pages": "**Windows documentation:**"}


def entries(rules, notes):
    lines = []
    area = None
    for rule in rules:
        for prefix, title, lead in AREAS:
            if rule["id"].startswith(prefix):
                break
        else:
            fail("no area for " + rule["id"])
        if title != area:
            area = title
            lines += ["", "## " + title]
            if lead:
                lines += ["", lead]
        lines += ["", "### " + rule["id"], "",
                  "**%s**, `%s`. %s %s **Fix:** %s" % (rule["level"], rule["name"], rule["brief"],
                                                       rule["full"], rule["help"])]
        for kind, text in notes.get(rule["id"], []):
            lines += ["", "%s %s" % (LABELS[kind], text)]
    return "\n".join(lines) + "\n"


def main():
    rules = read_catalogue()
    notes = read_notes({rule["id"] for rule in rules})
    with open(DOCUMENT, encoding="utf-8") as document:
        text = document.read()
    if MARKER not in text:
        fail("no marker line in " + DOCUMENT)
    wanted = text[:text.index(MARKER) + len(MARKER)] + "\n" + entries(rules, notes)
    if sys.argv[1:] == ["--check"]:
        if wanted != text:
            sys.stdout.writelines(difflib.unified_diff(
                text.splitlines(True), wanted.splitlines(True), "packaging/RULES.md", "written"))
            fail("packaging/RULES.md is not what the catalogue gives: run scripts/rules-doc.py")
        return
    if sys.argv[1:]:
        fail("usage: rules-doc.py [--check]")
    with open(DOCUMENT, "w", encoding="utf-8") as document:
        document.write(wanted)


main()
