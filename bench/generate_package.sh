#!/usr/bin/env bash
# A large package for the package benchmark: FILES files in folders of 100, ten files to a
# component, and ACTIONS custom actions: half of them the DLL's deferred actions, each with the
# property-setting action that gives it its action data, its installer assembly and its file in
# one of the folders. Built with wixl around the given DLL.
#   generate_package.sh OUT.msi DLL [FILES [ACTIONS [x86|x64]]]
set -euo pipefail
out=$1
dll=$2
files=${3:-10000}
actions=${4:-200}
arch=${5:-x86}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dll" "$work/custact.dll"
echo payload >"$work/payload.txt"
{
  cat <<'HEAD'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Custact Large" Language="1033" Version="1.0.0" Manufacturer="Custact"
           UpgradeCode="4D3C2B1A-0F9E-4D8C-B7A6-958473625140">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" />
    <Media Id="1" Cabinet="large.cab" EmbedCab="yes" />
    <Property Id="REQUIRED_VERSION" Value="2.0.50727" />
    <Binary Id="CustactDll" SourceFile="custact.dll" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Custact Large">
HEAD
  awk -v files="$files" 'BEGIN {
    for (f = 0; f < files; ++f) {
      if (f % 100 == 0) { if (f) print "          </Directory>"; printf "          <Directory Id=\"D%d\" Name=\"d%d\">\n", f / 100, f / 100 }
      if (f % 10 == 0) printf "            <Component Id=\"C%d\" Guid=\"%08X-0000-4000-8000-%012X\">\n", f / 10, f / 10 + 1, f / 10 + 1
      printf "              <File Id=\"F%d\" Name=\"f%d.txt\" Source=\"payload.txt\" />\n", f, f
      if (f % 10 == 9 || f == files - 1) print "            </Component>"
    }
    print "          </Directory>"
  }'
  echo '        </Directory>'
  echo '      </Directory>'
  echo '    </Directory>'
  echo '    <Feature Id="Main" Level="1">'
  awk -v files="$files" 'BEGIN { for (c = 0; c * 10 < files; ++c) printf "      <ComponentRef Id=\"C%d\" />\n", c }'
  echo '    </Feature>'
  # Each action writes into one of the package's folders, which exist at every size.
  awk -v pairs=$((actions / 2)) -v folders=$(((files + 99) / 100)) 'BEGIN {
    for (a = 0; a < pairs; ++a) {
      printf "    <CustomAction Id=\"SetManaged%d\" Property=\"Managed%d\" Value=\"/reqversion=[REQUIRED_VERSION] /action=install &quot;[#F%d]&quot; &quot;[D%d]m%d.config&quot;\" />\n", a, a, (a % folders) * 100, a % folders, a
      printf "    <CustomAction Id=\"Managed%d\" BinaryKey=\"CustactDll\" DllEntry=\"LaunchDotNetCustomAction\" Execute=\"deferred\" Impersonate=\"no\" Return=\"check\" />\n", a
    }
    print "    <InstallExecuteSequence>"
    for (a = 0; a < pairs; ++a) {
      printf "      <Custom Action=\"SetManaged%d\" Sequence=\"%d\">NOT Installed</Custom>\n", a, 4100 + 2 * a
      printf "      <Custom Action=\"Managed%d\" Sequence=\"%d\">NOT Installed</Custom>\n", a, 4101 + 2 * a
    }
    print "    </InstallExecuteSequence>"
  }'
  echo '  </Product>'
  echo '</Wix>'
} >"$work/large.wxs"
(cd "$work" && wixl -a "$arch" -o large.msi large.wxs)
mv "$work/large.msi" "$out"
