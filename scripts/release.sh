#!/usr/bin/env bash
# Builds the DLLs and check tools and leaves dist/custact-VERSION.zip: the x86 and x64 builds
# (DLL, check tool, and the stand-ins that try-package.sh installs), the ARM64 DLL (no check tool: it needs a C++ run time that ARM64 lacks
# here), the sample package's source, the authors' guide, the rule reference, the page on Wine
# and SHA256SUMS. The version comes from
# VERSION. Two runs on the same commit give the same bytes: fixed order, modes and times.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
version=$(tr -d ' \n' <VERSION)
for preset in x86 x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target custact custact-check standins >/dev/null
done
# The ARM64 DLL alone: its tests, and the sysroot they run in, are not the release's.
cmake --preset arm64 -DCUSTACT_TESTS=OFF >/dev/null
cmake --build --preset arm64 --target custact >/dev/null

name=custact-$version
staging=build/release
stage=$staging/$name
rm -rf "$staging"
mkdir -p "$stage/x86" "$stage/x64" "$stage/arm64" "$stage/sample" dist
# The stand-ins try-package.sh puts in its prefix, in the folders it reads them from.
standins=(mscoree/full/mscoree.dll installutil/full/InstallUtilLib.dll
  mscorlib/fv_2_0_50727_42/mscorlib.dll mscorlib/fv_4_0_30319_1/mscorlib.dll)
for preset in x86 x64; do
  cp "build/$preset/custact.dll" "build/$preset/custact-check.exe" "$stage/$preset/"
  for standin in "${standins[@]}"; do
    mkdir -p "$stage/$preset/fixtures/${standin%/*}"
    cp "build/$preset/fixtures/$standin" "$stage/$preset/fixtures/$standin"
  done
done
mkdir -p "$stage/lib"
cp scripts/try-package.sh "$stage/"
cp scripts/lib/standin-framework.sh scripts/lib/try-report.sh scripts/lib/try-template.sh scripts/lib/wine-prefix.sh "$stage/lib/"
cp packaging/README.txt "$stage/"
cp build/arm64/custact.dll "$stage/arm64/"
cp packaging/sample.wxs packaging/payload.txt packaging/SampleInstaller.dll packaging/fix-wixl-types.sh \
  "$stage/sample/"
cp packaging/GUIDE.md packaging/RULES.md packaging/WINE.md "$stage/"
sums=$(cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | xargs sha256sum)
printf '%s\n' "$sums" >"$stage/SHA256SUMS"

# The commit's time, so that the same sources give the same archive.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 0)
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/sample/fix-wixl-types.sh" "$stage/try-package.sh"
find "$stage" -exec touch -h -d "@$epoch" {} +
rm -f "dist/$name.zip"
(cd "$staging" && find "$name" -type f | LC_ALL=C sort |
   TZ=UTC zip -X -D -q -@ "../../dist/$name.zip")
echo "dist/$name.zip"
