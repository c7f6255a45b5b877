#!/usr/bin/env bash
# wixl writes custom actions with Execute="rollback" or Execute="commit" as immediate ones (type
# 2049): it drops the in-script, rollback and commit bits, so the action runs at once, with no
# action data. This sets each named action's type in the built package's CustomAction table.
#   fix-wixl-types.sh PACKAGE.msi ACTION=TYPE...
# For the sample: RollbackManaged=3329 CommitManaged=3585 (deferred, no impersonation).
set -euo pipefail
package=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msiinfo export "$package" CustomAction >"$work/CustomAction.idt"
for assignment in "$@"; do
  action=${assignment%%=*}
  type=${assignment#*=}
  awk -F '\t' -v OFS='\t' -v action="$action" -v type="$type" \
    'NR > 3 && $1 == action { $2 = type; found = 1 } { print } END { exit !found }' \
    "$work/CustomAction.idt" >"$work/edited.idt" || { echo "no custom action $action" >&2; exit 1; }
  mv "$work/edited.idt" "$work/CustomAction.idt"
done
msibuild "$package" -i "$work/CustomAction.idt"
# Read back what the package now says.
msiinfo export "$package" CustomAction >"$work/check.idt"
for assignment in "$@"; do
  awk -F '\t' -v action="${assignment%%=*}" -v type="${assignment#*=}" \
    'NR > 3 && $1 == action && $2 == type { found = 1 } END { exit !found }' "$work/check.idt" ||
    { echo "$package: $assignment did not take" >&2; exit 1; }
done
