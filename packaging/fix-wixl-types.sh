#!/usr/bin/env bash
# wixl writes custom actions with Execute="rollback" or Execute="commit" as immediate ones (type
# 2049): it drops the in-script, rollback and commit bits, so the action runs at once, with no
# action data. This sets each named action's type in the built package's CustomAction table,
# its impersonation as the source gives it (wixl keeps that bit).
#   fix-wixl-types.sh PACKAGE.msi ACTION=TYPE...
# For the sample: RollbackManaged=3329 CommitManaged=3585 (Impersonate="no": 1281 and 1537 for
# an action whose source says "yes").
set -euo pipefail
usage() {
  echo "usage: fix-wixl-types.sh PACKAGE.msi ACTION=TYPE..."
  echo "sets each named custom action's type in the package wixl built, its impersonation kept"
}
# A usage error: what could not be taken (shell-quoted, so that it stays on its line), and where
# the usage is.
cannot_take() {
  echo "fix-wixl-types.sh: $*" >&2
  echo "fix-wixl-types.sh: see fix-wixl-types.sh --help" >&2
  exit 2
}
case ${1:-} in
  --help | -h) usage; exit 0 ;;
  '') usage >&2; exit 2 ;;
  -*) cannot_take "cannot take ${1@Q}: no such option" ;;
esac
package=$1
shift
[ $# -gt 0 ] || cannot_take "no ACTION=TYPE given for ${package@Q}"
for assignment in "$@"; do
  [[ $assignment =~ ^[^=]+=[0-9]+$ ]] || cannot_take "cannot take ${assignment@Q}: not ACTION=TYPE"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msiinfo export "$package" CustomAction >"$work/CustomAction.idt"
kept=()
for assignment in "$@"; do
  action=${assignment%%=*}
  type=${assignment#*=}
  built=$(awk -F '\t' -v action="$action" 'NR > 3 && $1 == action { print $2; exit }' \
    "$work/CustomAction.idt")
  [ -n "$built" ] || { echo "no custom action $action" >&2; exit 1; }
  # wixl keeps the source's Impersonate (2048 when "no"); the new type keeps it too.
  type=$(((type & ~2048) | (built & 2048)))
  [ "$type" = "${assignment#*=}" ] ||
    echo "$action: type $type, Impersonate kept as the source gives it" >&2
  kept+=("$action=$type")
  awk -F '\t' -v OFS='\t' -v action="$action" -v type="$type" \
    'NR > 3 && $1 == action { $2 = type } { print }' \
    "$work/CustomAction.idt" >"$work/edited.idt"
  mv "$work/edited.idt" "$work/CustomAction.idt"
done
msibuild "$package" -i "$work/CustomAction.idt"
# Read back what the package now says.
msiinfo export "$package" CustomAction >"$work/check.idt"
for assignment in "${kept[@]}"; do
  awk -F '\t' -v action="${assignment%%=*}" -v type="${assignment#*=}" \
    'NR > 3 && $1 == action && $2 == type { found = 1 } END { exit !found }' "$work/check.idt" ||
    { echo "$package: $assignment did not take" >&2; exit 1; }
done
