#!/usr/bin/env bash
# The release, made twice: the two archives are the same bytes and match their SHA256SUMS; then
# the shipped guide's own commands, as written, in the unpacked release.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The release: two runs give the same archive, and its files match its SHA256SUMS.
echo "=== release ==="
first=$(bash scripts/release.sh)
first_sum=$(sha256sum "$first")
second_sum=$(sha256sum "$(bash scripts/release.sh)")
[ "$first_sum" = "$second_sum" ] || { echo "the release differs between two runs"; exit 1; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$first" -d "$unpacked"
(cd "$unpacked"/custact-* && sha256sum --quiet -c SHA256SUMS)
for document in GUIDE.md RULES.md WINE.md README.txt; do
  [ -s "$(echo "$unpacked"/custact-*)/$document" ] || { echo "the release has no $document"; exit 1; }
done
echo "$first: two runs byte-identical, SHA256SUMS verified, the three documents shipped"

# The shipped guide's own commands, in the unpacked release folder, as written: its quick start
# (build the sample, check it, try it), then the x64 build, the CI section's check of both
# packages and the x64 try.
release_dir=$(echo "$unpacked"/custact-*)
trap '(WINEPREFIX=$release_dir/wine-prefix wineserver -k 2>/dev/null || true); rm -rf "$unpacked"' EXIT
# run_guide BLOCK FOLDER: the commands below the guide's marker for BLOCK, run in FOLDER.
run_guide() {
  local commands
  commands=$(sed -n "/^<!-- release-check: $1 -->\$/,/^\`\`\`\$/p" "$release_dir/GUIDE.md" | sed '1,2d;$d')
  [ -n "$commands" ] || { echo "the guide has no commands marked $1"; return 1; }
  (cd "$2" && bash -euc "$commands" >"$release_dir/$1.txt" 2>&1) ||
    { cat "$release_dir/$1.txt"; echo "the guide's $1 commands fail in the release"; return 1; }
}
run_guide x86 "$release_dir"
run_guide check "$release_dir"
[ "$(tr -d '\r' <"$release_dir/check.txt" | grep -c '^0 error(s), 0 warning(s)')" -eq 1 ] ||
  { cat "$release_dir/check.txt"; echo "the quick start's check of the sample is not clean"; exit 1; }
CUSTACT_TRY_CACHE=$release_dir/try-cache run_guide try "$release_dir"
# An author's own folder, made and built as the quick start says, with the sample's files.
run_guide own-folder "$release_dir"
CUSTACT_TRY_CACHE=$release_dir/try-cache run_guide own "$release_dir"
grep -q '^0 error(s), 0 warning(s)' <(tr -d '\r' <"$release_dir/own.txt") ||
  { cat "$release_dir/own.txt"; echo "the quick start's own package is not checked clean"; exit 1; }
echo "$first: the guide's quick start (build, check, try, an own package) works in the unpacked release"
run_guide x64 "$release_dir"
run_guide ci "$release_dir"
[ "$(grep -c '^0 error(s), 0 warning(s)' "$release_dir/ci.txt")" -eq 2 ] ||
  { cat "$release_dir/ci.txt"; echo "the release's sample packages are not clean"; exit 1; }
echo "$first: the guide's x64 build and CI check work in the unpacked release"
# The check's prefix and the x86 try's clean prefix are done with: 2.6 GB less beside the x64 one.
(export WINEPREFIX=$release_dir/wine-prefix; wineserver -k 2>/dev/null; wineserver -w 2>/dev/null) || true
rm -rf "$release_dir/wine-prefix" "$release_dir/try-cache"
CUSTACT_TRY_CACHE=$release_dir/try-cache run_guide try-x64 "$release_dir"
echo "$first: the guide's try of the x64 sample passes in the unpacked release"
