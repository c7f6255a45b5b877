#!/usr/bin/python3
"""Reads custact-check's report and its SARIF log; prints each finding as "LEVEL ID: TEXT".

  findings.py [--table TABLE VERB CASE] REPORT SARIF ORIGIN [ARTIFACT-URI]
  findings.py --rules TABLE SARIF VERB CASE...
  findings.py --guide RULES TABLE SARIF [DOCUMENT...]
  findings.py --none OUTPUT

Fails when a finding line does not match MSBuild's canonical error pattern, names another
origin or a location in it, is read otherwise by the guide's problem-matcher pattern, when
another line matches either, or has no SARIF result with the same rule, level and message;
when a SARIF result has no line, or names another action than its message; or when the log
does not validate against the SARIF 2.1.0 schema named by SARIF_SCHEMA. With --table, also
when a row of the table (tests/findings_table.txt) that CASE triggers has no line of the rule's
own level and its text, when a line matches no row of CASE, or when a row's rule shows in its
correct form. With --rules: when a rule of the log's catalogue has no row, a row names no rule
of it, or a row of VERB names a case that is not among the cases given. With --guide: when a
rule's entry in the rule reference (RULES) is not its level, name, descriptions and help as the
log's catalogue gives them, or a finding line that RULES or a DOCUMENT quotes has another level
than its rule's or a text that no row of its rule matches. With --none: when any line of OUTPUT (the tool's
standard error, where no finding belongs) is read as an error or a warning by either pattern.
"""
import collections
import json
import os
import re
import sys

# MSBuild's canonical form, as "MSBuild and Visual Studio format for diagnostic messages" gives
# it: "Origin : Subcategory Category Code : Text". The origin may be blank (then without its
# colon) or a file name with a drive letter; the category is error or warning in any case; the
# code holds no space. MSBuild also takes a category without a code. A note (what was not
# evaluated) takes the same form, which MSBuild shows as a message.
CANONICAL = re.compile(
    r"^\s*(?:(?P<ORIGIN>(?:[A-Za-z]:)?[^:]*):)?"
    r"(?P<SUBCATEGORY>[^:]*? )??"
    r"(?P<CATEGORY>error|warning|note)"
    r"(?: \s*(?P<CODE>[^: ]*))?\s*:"
    r"(?P<TEXT>.*)$", re.IGNORECASE)


def guide_pattern():
    """The problem-matcher pattern the guide gives for GitHub Actions."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "GUIDE.md")
    with open(path, encoding="utf-8") as guide:
        found = re.search(r"problem matcher with\s+the pattern `([^`]+)`", guide.read())
    if not found:
        fail("no problem-matcher pattern in the guide")
    return re.compile(found.group(1))


FINDING = re.compile(r" : (error|warning|note) CUST\d{4}: ")

# MSBuild's location at the end of an origin: "FILE(LINE,COLUMN)" and the like.
LOCATION = re.compile(r"^(?P<FILENAME>.*)\((?P<LOCATION>[\,,0-9,-]*)\)\s*$")


def fail(message):
    print("findings.py: " + message)
    sys.exit(1)


# A row of the findings table.
Row = collections.namedtuple("Row", "rule verb case correct text")


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 4)
            if len(fields) != 5 or not re.fullmatch(r"CUST\d{4}", fields[0]):
                fail("%s:%d: not RULE VERB CASE CORRECT TEXT" % (path, number))
            rows.append(Row(*fields))
    return rows


def quoted(text):
    """A name from the package as the tool's texts give it: in quotes, controls, bidirectional
    controls and a space before "error" or "warning" shown by number."""
    shown = ""
    for at, unit in enumerate(text):
        code = ord(unit)
        by_number = code < 0x20 or 0x7F <= code <= 0x9F or code in (0x200E, 0x200F, 0x2028, 0x2029) \
            or 0x202A <= code <= 0x202E or 0x2066 <= code <= 0x2069 \
            or (unit == " " and re.match(r"error|warning", text[at + 1:], re.IGNORECASE | re.ASCII))
        shown += "<U+%04X>" % code if by_number else unit
    return '"' + shown + '"'


def read_log(sarif_path):
    with open(sarif_path, encoding="utf-8") as sarif:
        log = json.load(sarif)
    schema = os.environ.get("SARIF_SCHEMA")
    if schema:
        import jsonschema
        with open(schema, encoding="utf-8-sig") as schema_file:
            jsonschema.Draft202012Validator(json.load(schema_file)).validate(log)
    return log["runs"][0]


def check_results(run, uri):
    rules = {rule["id"]: rule for rule in run["tool"]["driver"]["rules"]}
    for result in run["results"]:
        if result["ruleId"] not in rules:
            fail("result of an unlisted rule: " + result["ruleId"])
        if run["tool"]["driver"]["rules"][result["ruleIndex"]]["id"] != result["ruleId"]:
            fail("ruleIndex names another rule: " + result["ruleId"])
        for location in result.get("locations", []):
            got = location.get("physicalLocation", {}).get("artifactLocation", {}).get("uri", "")
            if got != uri:
                fail("artifact %r, expected %r" % (got, uri))
            for logical in location.get("logicalLocations", []):
                name = logical["name"]
                if not result["message"]["text"].startswith(quoted(name) + ": ") or \
                        not logical["fullyQualifiedName"].endswith("/" + name):
                    fail("logical location %r for: %s" % (logical, result["message"]["text"]))
        if uri and not result.get("locations"):
            fail("a result without a location: " + result["ruleId"])


def read_as_finding(line, guide):
    match = CANONICAL.match(line)
    return (match and match.group("CATEGORY").lower() != "note") or guide.match(line)


def check_none(output_path):
    guide = guide_pattern()
    with open(output_path, encoding="utf-8") as output:
        for line in output:
            if read_as_finding(line.rstrip("\r\n"), guide):
                fail("a build reads this line as a finding: " + line.rstrip("\r\n"))


def finding_lines(report_path, run, origin):
    """The report's finding lines, each matched to its SARIF result, as (level, id, text)."""
    with open(report_path, encoding="utf-8") as report:
        lines = [line.rstrip("\r\n") for line in report]
    results = [(r["ruleId"], r["level"], r["message"]["text"]) for r in run["results"]]
    guide = guide_pattern()
    findings = []
    for line in lines:
        match = CANONICAL.match(line)
        matcher = guide.match(line)
        if not FINDING.search(line):
            if read_as_finding(line, guide):
                fail("a build reads this line as a finding: " + line)
            continue
        if not match or not match.group("CODE"):
            fail("not in MSBuild's canonical form: " + line)
        if (match.group("ORIGIN") or "").strip() != origin:
            fail("origin %r, expected %r: %s" % (match.group("ORIGIN"), origin, line))
        if LOCATION.match(match.group("ORIGIN") or ""):
            fail("MSBuild reads a location in the origin: " + line)
        key = (match.group("CODE"), match.group("CATEGORY"), match.group("TEXT").strip())
        if key not in results:
            fail("no SARIF result for: " + line)
        read = matcher and (matcher.group(1).strip(), matcher.group(3), matcher.group(2),
                            matcher.group(4).strip())
        if key[1] != "note" and read != (origin,) + key:
            fail("the guide's pattern reads it otherwise: " + line)
        results.remove(key)
        findings.append((key[1], key[0], key[2]))
    if results:
        fail("SARIF results without a line: %r" % results)
    return findings


def check_case(rows, verb, case, run, findings):
    levels = {rule["id"]: rule["defaultConfiguration"]["level"]
              for rule in run["tool"]["driver"]["rules"]}
    mine = [row for row in rows if row.verb == verb and row.case == case]

    def shown(row, finding):
        return finding[1] == row.rule and finding[0] == levels[row.rule] and \
            re.match(row.text, finding[2])

    for row in mine:
        if not any(shown(row, finding) for finding in findings):
            fail("no %s %s: %s, got: %r" % (levels.get(row.rule), row.rule, row.text, findings))
    for finding in findings:
        if not any(shown(row, finding) for row in mine):
            fail("a finding the table does not name for %s: %s %s: %s" % ((case,) + finding))
    for row in rows:
        if row.verb == verb and row.correct == case and any(f[1] == row.rule for f in findings):
            fail("%s shows %s, whose correct form it is" % (case, row.rule))


def check_rules(rows, run, verb, cases):
    catalogue = [rule["id"] for rule in run["tool"]["driver"]["rules"]]
    for rule in catalogue:
        if not any(row.rule == rule for row in rows):
            fail("no row for " + rule)
    for row in rows:
        if row.rule not in catalogue:
            fail("a row for %s, which is no rule of the tool" % row.rule)
        if row.verb == verb and not (row.case in cases and row.correct in cases):
            fail("%s: no %s case %s or %s" % (row.rule, verb, row.case, row.correct))
        if row.verb not in ("machine", "package") and (row.verb, row.case, row.correct) != ("-",) * 3:
            fail("%s: a row of no verb names cases" % row.rule)


LEVEL_WORDS = {"error": "Error", "warning": "Warning", "note": "Note"}


def check_guide(guide_path, rows, run, documents=()):
    with open(guide_path, encoding="utf-8") as guide:
        text = guide.read()
    quoting = text
    for document in documents:
        with open(document, encoding="utf-8") as other:
            quoting += "\n" + other.read()
    rules = {rule["id"]: rule for rule in run["tool"]["driver"]["rules"]}
    for rule in rules.values():
        want = "**%s**, `%s`. %s %s **Fix:** %s" % (
            LEVEL_WORDS[rule["defaultConfiguration"]["level"]], rule["name"],
            rule["shortDescription"]["text"], rule["fullDescription"]["text"], rule["help"]["text"])
        entry = re.search(r"^### %s\n\n(.*)$" % rule["id"], text, re.M)
        if not entry or entry.group(1) != want:
            fail("the guide's entry for %s is not the tool's: %s" % (rule["id"], want))
    for line in quoting.splitlines():
        if not FINDING.search(line):
            continue
        match = CANONICAL.match(line)
        rule = rules.get(match.group("CODE") if match else None)
        quoted = match.group("TEXT").strip() if match else ""
        if not rule or match.group("CATEGORY") != rule["defaultConfiguration"]["level"] or \
                not any(row.rule == rule["id"] and re.match(row.text, quoted) for row in rows):
            fail("the guide quotes a finding the tool does not give: " + line)


def main():
    arguments = sys.argv[1:]
    if arguments[0] == "--guide":
        guide, table, sarif_path = arguments[1:4]
        check_guide(guide, read_table(table), read_log(sarif_path), arguments[4:])
        return
    if arguments[0] == "--none":
        check_none(arguments[1])
        return
    if arguments[0] == "--rules":
        table, sarif_path, verb = arguments[1:4]
        check_rules(read_table(table), read_log(sarif_path), verb, set(arguments[4:]))
        return
    table = None
    if arguments[0] == "--table":
        table, verb, case = arguments[1:4]
        arguments = arguments[4:]
    report_path, sarif_path, origin = arguments[:3]
    uri = arguments[3] if len(arguments) > 3 else ""
    run = read_log(sarif_path)
    check_results(run, uri)
    findings = finding_lines(report_path, run, origin)
    if table:
        check_case(read_table(table), verb, case, run, findings)
    for finding in findings:
        print("%s %s: %s" % finding)


main()
