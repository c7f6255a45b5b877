#!/usr/bin/env bash
# Installs the cross toolchains (32- and 64-bit), Wine (32- and 64-bit), GoogleTest sources,
# CMake, msitools, zip, clang with its sanitizer and fuzzer run times and LLVM's coverage tools
# (for the native fuzzer), and Mono's mscorlib.dll (a real assembly's version resource for the
# tests).
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64
          binutils-mingw-w64-x86-64 wine wine32:i386 wine64 msitools wixl googletest cmake make
          libmono-corlib4.5-dll zip unzip clang libclang-rt-14-dev llvm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
