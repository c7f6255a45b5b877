#!/usr/bin/env bash
# The records of scripts/compare-builds.sh, old beside new: prints every output that differs (the
# report, the exit status, the SARIF file's bytes) and one line with the counts; exits 0 only
# when none differ.
#   compare-records.sh RECORDS ARCH
set -uo pipefail
records=$1
arch=$2

# Where the engine was when a --timeout ran out depends on the machine's speed, run to run of the
# same build: that place alone is left out of the comparison.
normalised() {
  sed 's/\(did not end within [0-9]* s while \).*\(, on [^ ]*: a larger --timeout\)/\1(where it was)\2/' "$1"
}

runs=0 outputs=0 differ=0
differs() {  # differs RECORD WHAT OLD NEW
  differ=$((differ + 1))
  echo "DIFFERS: $2 of custact-check $(paste -sd ' ' "$1/args") [$(cat "$1/form")] in $(cat "$1/cwd")"
  diff "$3" "$4" | head -40
}
for record in "$records"/*; do
  runs=$((runs + 1))
  outputs=$((outputs + 2))
  cmp -s <(normalised "$record/old.out") <(normalised "$record/new.out") ||
    differs "$record" output "$record/old.out" "$record/new.out"
  cmp -s "$record/old.status" "$record/new.status" ||
    differs "$record" "exit status" "$record/old.status" "$record/new.status"
  if [ -f "$record/old.sarif" ] || [ -f "$record/new.sarif" ]; then
    outputs=$((outputs + 1))
    cmp -s "$record/old.sarif" "$record/new.sarif" 2>/dev/null ||
      differs "$record" "SARIF file" "$record/old.sarif" "$record/new.sarif"
  fi
done
echo "$arch: $outputs outputs of $runs runs compared (report, exit status, SARIF file), $differ differ"
[ "$differ" -eq 0 ] && [ "$runs" -gt 0 ]
