#!/usr/bin/python3
"""Reads custact-check's report and its SARIF log; prints each finding as "LEVEL ID: TEXT".

  findings.py REPORT SARIF ORIGIN [ARTIFACT-URI [LOGICAL-TABLES]]

Fails when a finding line does not match MSBuild's canonical error pattern, names another
origin, when another line matches it, or has no SARIF result with the same rule, level and message; when a SARIF result has no
line; or when the log does not validate against the SARIF 2.1.0 schema named by SARIF_SCHEMA.
"""
import json
import os
import re
import sys

# MSBuild's canonical error pattern: origin, optional subcategory, category, code, text; a note
# (what was not evaluated) takes the same form, which MSBuild shows as a message.
CANONICAL = re.compile(
    r"^\s*(((?P<ORIGIN>(((\d+>)?[a-zA-Z]?:[^:]*)|([^:]*))):)|())"
    r"(?P<SUBCATEGORY>(()|([^:]*? )))"
    r"(?P<CATEGORY>(error|warning|note))"
    r"( \s*(?P<CODE>[^: ]*))?\s*:"
    r"(?P<TEXT>.*)$", re.IGNORECASE)
FINDING = re.compile(r" : (error|warning|note) CUST\d{4}: ")


def fail(message):
    print("findings.py: " + message)
    sys.exit(1)


def main():
    report_path, sarif_path, origin = sys.argv[1:4]
    uri = sys.argv[4] if len(sys.argv) > 4 else ""
    with open(report_path, encoding="utf-8") as report:
        lines = [line.rstrip("\r\n") for line in report]
    with open(sarif_path, encoding="utf-8") as sarif:
        log = json.load(sarif)
    schema = os.environ.get("SARIF_SCHEMA")
    if schema:
        import jsonschema
        with open(schema, encoding="utf-8-sig") as schema_file:
            jsonschema.Draft202012Validator(json.load(schema_file)).validate(log)
    run = log["runs"][0]
    rules = {rule["id"]: rule for rule in run["tool"]["driver"]["rules"]}
    results = [(r["ruleId"], r["level"], r["message"]["text"]) for r in run["results"]]
    for result in run["results"]:
        if result["ruleId"] not in rules:
            fail("result of an unlisted rule: " + result["ruleId"])
        if run["tool"]["driver"]["rules"][result["ruleIndex"]]["id"] != result["ruleId"]:
            fail("ruleIndex names another rule: " + result["ruleId"])
        for location in result.get("locations", []):
            got = location.get("physicalLocation", {}).get("artifactLocation", {}).get("uri", "")
            if got != uri:
                fail("artifact %r, expected %r" % (got, uri))
        if uri and not result.get("locations"):
            fail("a result without a location: " + result["ruleId"])
    for line in lines:
        if not FINDING.search(line):
            if CANONICAL.match(line):
                fail("a build reads this line as a finding: " + line)
            continue
        match = CANONICAL.match(line)
        if not match or not match.group("CODE"):
            fail("not in MSBuild's canonical form: " + line)
        if match.group("ORIGIN").strip() != origin:
            fail("origin %r, expected %r: %s" % (match.group("ORIGIN"), origin, line))
        key = (match.group("CODE"), match.group("CATEGORY"), match.group("TEXT").strip())
        if key not in results:
            fail("no SARIF result for: " + line)
        results.remove(key)
        print("%s %s: %s" % (key[1], key[0], key[2]))
    if results:
        fail("SARIF results without a line: %r" % results)


main()
