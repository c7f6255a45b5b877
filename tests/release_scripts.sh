#!/usr/bin/env bash
# The scripts the release ships, as a user first meets them: --help is the usage on standard
# output with status 0; no arguments, or one a script cannot take, status 2 and standard error
# naming it, shell-quoted, on one line.
#   release_scripts.sh x86|x64
set -uo pipefail
ARCH=$1
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mktemp -d)
# check-package.sh's prefix, which it makes: this run's own.
export WINEPREFIX=$OUT/prefix
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$OUT"' EXIT
arch_option=$([ "$ARCH" = x64 ] && echo --x64)

passed=0
failed=0

# row STATUS STREAM PATTERN SCRIPT ARGS...: SCRIPT's status, a line of STREAM (out or err) that
# matches the extended PATTERN, and nothing on the other stream.
row() {
  local expected=$1 stream=$2 pattern=$3 script=$4 status other errors
  shift 4
  # Read to its end: check-package.sh's standard error comes through a process of its own.
  errors=$(bash "$SOURCE/$script" "$@" 2>&1 >"$OUT/out" </dev/null)
  status=$?
  printf '%s' "$errors" >"$OUT/err"
  other=$([ "$stream" = out ] && echo err || echo out)
  if [ "$status" -eq "$expected" ] && grep -qE -- "$pattern" "$OUT/$stream" && [ ! -s "$OUT/$other" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL [$script $*] status $status, expected $expected; out: $(cat "$OUT/out"); err: $(cat "$OUT/err")"
  fi
}

forged=$'--x\nx.msi : error CUST1: y'
for script in scripts/try-package.sh packaging/fix-wixl-types.sh; do
  name=${script##*/}
  row 0 out "^usage: ${name//./\\.} " "$script" --help
  row 0 out "^usage: ${name//./\\.} " "$script" -h
  row 2 err "^usage: ${name//./\\.} " "$script"
  row 2 err "^${name//./\\.}: cannot take '--frob': no such option$" "$script" --frob
  row 2 err "^${name//./\\.}: cannot take \\$'--x\\\\nx\\.msi : error CUST1: y': no such option$" "$script" "$forged"
done
row 2 err "^try-package\.sh: --json needs a value$" scripts/try-package.sh sample.msi --json
row 2 err "^try-package\.sh: cannot take 'other\.msi': one PACKAGE\.msi is tried at a time$" \
  scripts/try-package.sh sample.msi other.msi
row 2 err "^fix-wixl-types\.sh: no ACTION=TYPE given for 'sample\.msi'$" packaging/fix-wixl-types.sh sample.msi
row 2 err "^fix-wixl-types\.sh: cannot take 'RollbackManaged=rollback': not ACTION=TYPE$" \
  packaging/fix-wixl-types.sh sample.msi RollbackManaged=rollback
row 0 out '^usage: check-package\.sh ' scripts/check-package.sh --help
row 0 out '^usage: check-package\.sh ' scripts/check-package.sh $arch_option -h
row 2 err '^usage: check-package\.sh ' scripts/check-package.sh
row 2 err '^usage: check-package\.sh ' scripts/check-package.sh $arch_option
# The tool names what it cannot take.
row 2 err '^custact-check: cannot take "--frob": no such option of the package verb$' \
  scripts/check-package.sh $arch_option --frob sample.msi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
