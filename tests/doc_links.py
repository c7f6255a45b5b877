#!/usr/bin/python3
"""Fails when a link in the shipped documents names no heading: an in-page link "](#anchor)"
that no heading of its own document gives, or a rule anchor "RULES.md#custNNNN" that RULES.md
has no entry for. Anchors are formed as GitHub forms them from a heading's text.

  doc_links.py DOCUMENT...
"""
import os
import re
import sys


def anchor(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as document:
        return {anchor(line.lstrip("#")) for line in document if re.match(r"#{1,6} ", line)}


def main():
    problems = []
    for path in sys.argv[1:]:
        own = anchors(path)
        rules = anchors(os.path.join(os.path.dirname(path), "RULES.md"))
        with open(path, encoding="utf-8") as document:
            for number, line in enumerate(document, 1):
                for name in re.findall(r"\]\(#([^)]+)\)", line):
                    if name not in own:
                        problems.append("%s:%d: #%s names no heading" % (path, number, name))
                for name in re.findall(r"RULES\.md#(cust\d{4})", line):
                    if name not in rules:
                        problems.append("%s:%d: RULES.md#%s names no entry" % (path, number, name))
    for problem in problems:
        print("doc_links.py: " + problem)
    return 1 if problems else 0


sys.exit(main())
