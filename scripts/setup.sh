#!/usr/bin/env bash
# Installs the cross toolchains (32- and 64-bit mingw-w64; clang and lld for ARM64), Wine (32- and
# 64-bit), GoogleTest sources, CMake, msitools, zip, clang with its sanitizer and fuzzer run times
# and LLVM's tools (for the native fuzzer and the ARM64 build), Mono's mscorlib.dll (a real
# assembly's version resource for the tests), Python's jsonschema and, from the npm registry into
# build/sarif-tools, the SARIF Multitool with the SARIF 2.1.0 schema (for the check tool's tests).
#   setup.sh          all of that: enough for the x86 and x64 builds, their tests and the demo
#   setup.sh arm64    then also Debian's arm64 Wine and qemu-user-static in build/arm64-sysroot
#                     (about 770 MB), as package files unpacked there: the system's dpkg never
#                     hears of arm64, and the x86/x64 Wine stays as it is. Only the ARM64 build's
#                     tests need it; scripts/test.sh runs this, and configuring the arm64 preset
#                     without it fails and names this command.
# Safe to run again: it only installs and fetches what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64
          binutils-mingw-w64-x86-64 wine wine32:i386 wine64 msitools wixl googletest cmake make
          libmono-corlib4.5-dll zip unzip clang clang-14 lld-14 llvm-14 libclang-rt-14-dev llvm
          python3-jsonschema python3-olefile libicu72)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Any Node.js with npm will do; Debian's npm brings one.
command -v npm >/dev/null || missing+=(npm)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- The SARIF Multitool, its Linux build, in a project folder of its own ---------------------
tools=$root/build/sarif-tools
multitool=$tools/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool
if [ ! -x "$multitool" ]; then
  mkdir -p "$tools"
  [ -f "$tools/package.json" ] || echo '{"private": true}' >"$tools/package.json"
  (cd "$tools" && npm install --no-audit --no-fund --silent @microsoft/sarif-multitool@5.7.0)
  # npm does not run the package's own install script, which would do this.
  chmod u+x "$multitool"
fi

[ "${1:-}" = arm64 ] || { echo "setup: done; the ARM64 sysroot is fetched by 'scripts/setup.sh arm64'" >&2; exit 0; }

# --- ARM64 Wine under qemu-user -------------------------------------------------------------
sysroot=$root/build/arm64-sysroot
arm64_packages=(wine64 libwine)
stamp="${arm64_packages[*]} qemu-user-static:amd64 in $sysroot"
[ "$(cat "$sysroot/.complete" 2>/dev/null)" = "$stamp" ] && exit 0

# The machine's own Debian sources, each line limited to the two architectures fetched here.
# deb822 files first (URIs, Suites, Components, Signed-By), then one-line sources.list entries.
host_sources() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && uris != "" && (arches == "" || arches ~ /(^| )(arm64|amd64)( |$)/)) {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
            printf "deb [arch=arm64,amd64%s] %s %s %s\n", (key != "" ? " signed-by=" key : ""), u[i], s[j], comps
        }
        types = uris = suites = comps = key = arches = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      { field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "") }
      field == "types" { types = $0 } field == "uris" { uris = $0 } field == "suites" { suites = $0 }
      field == "components" { comps = $0 } field == "signed-by" { key = $0 }
      field == "architectures" { arches = $0 }
      END { flush() }' "$file"
  done
  if [ -f /etc/apt/sources.list ]; then
    # deb [options] URI SUITE COMPONENTS...: keep the options other than arch=.
    sed -nE 's/^deb[ \t]+(\[([^]]*)\][ \t]+)?(.*)$/\2|\3/p' /etc/apt/sources.list |
      while IFS='|' read -r options rest; do
        options=$(printf '%s' "$options" | tr ' ' '\n' | grep -v '^arch=' | paste -sd ' ')
        printf 'deb [arch=arm64,amd64%s] %s\n' "${options:+ $options}" "$rest"
      done
  fi
}

fetch=$root/build/arm64-fetch
mkdir -p "$fetch/state/lists/partial" "$fetch/cache/archives/partial" "$fetch/sources.list.d" \
  "$fetch/preferences.d" "$fetch/debs"
: >"$fetch/state/status"
host_sources >"$fetch/sources.list"
[ -s "$fetch/sources.list" ] || { echo "setup: no Debian sources in the apt configuration" >&2; exit 1; }
cat >"$fetch/apt.conf" <<CONF
APT::Architecture "arm64";
APT::Architectures { "arm64"; "amd64"; };
APT::Install-Recommends "false";
APT::Install-Suggests "false";
Dir::State "$fetch/state";
Dir::State::Lists "$fetch/state/lists";
Dir::State::status "$fetch/state/status";
Dir::Cache "$fetch/cache";
Dir::Etc::SourceList "$fetch/sources.list";
Dir::Etc::SourceParts "$fetch/sources.list.d";
Dir::Etc::Preferences "$fetch/preferences";
Dir::Etc::PreferencesParts "$fetch/preferences.d";
Debug::NoLocking "true";
APT::Sandbox::User "$(id -un)";
CONF
apt_private=(apt-get -c "$fetch/apt.conf" -q)
"${apt_private[@]}" update >/dev/null
# What an install on an empty arm64 system would bring: the packages and all their dependencies.
mapfile -t closure < <("${apt_private[@]}" install -s "${arm64_packages[@]}" |
                         sed -nE 's/^Inst ([^ ]+) \(([^ ]+) .*\[([a-z0-9]+)\].*/\1:\3=\2/p')
[ ${#closure[@]} -gt 0 ] || { echo "setup: could not resolve ${arm64_packages[*]} for arm64" >&2; exit 1; }
(cd "$fetch/debs" && rm -f ./*.deb && "${apt_private[@]}" download "${closure[@]}" qemu-user-static:amd64 >/dev/null)

rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$fetch/debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done

# Wine starts its server and its child processes itself: wrappers put each under qemu.
qemu=$sysroot/usr/bin/qemu-aarch64-static
mv "$sysroot/usr/lib/wine/wine64" "$sysroot/usr/lib/wine/wine64-aarch64"
cat >"$sysroot/usr/lib/wine/wine64" <<WRAP
#!/bin/sh
exec "$qemu" -L "$sysroot" -0 wine64 "$sysroot/usr/lib/wine/wine64-aarch64" "\$@"
WRAP
cat >"$sysroot/usr/lib/wine/wineserver" <<WRAP
#!/bin/sh
exec "$qemu" -L "$sysroot" "$sysroot/usr/lib/wine/wineserver64" "\$@"
WRAP
chmod 0755 "$sysroot/usr/lib/wine/wine64" "$sysroot/usr/lib/wine/wineserver"
# `wine` and `wineserver` for the scripts that run Wine, with this folder first on PATH.
mkdir -p "$sysroot/bin"
ln -sf ../usr/lib/wine/wine64 "$sysroot/bin/wine"
ln -sf ../usr/lib/wine/wineserver "$sysroot/bin/wineserver"
printf '%s\n' "$stamp" >"$sysroot/.complete"
