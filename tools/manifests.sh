#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/manifests.sh OUTDIR VERSION: package manager manifests for the
# Windows files of release VERSION in OUTDIR (quenlo-VERSION-x86.msi,
# -x64.msi, -win32.zip, -win64.zip), written beside them with those files'
# SHA-256 and the packages' own ProductCodes and UpgradeCodes, read back
# from them:
#   quenlo.quenlo.yaml, quenlo.quenlo.locale.en-US.yaml,
#   quenlo.quenlo.installer.yaml   winget (manifest version 1.6.0): the two
#                                  MSIs, and the two zips as portable
#                                  programs;
#   quenlo.json                    scoop: the zips.
# A release's files are expected at QUENLO_DOWNLOAD_URL/VERSION/NAME, its
# SHA256SUMS among them; the page at QUENLO_DOWNLOAD_URL itself must name
# the newest zip first, for scoop's version check. The project has no public
# site yet: the default is a placeholder that resolves nowhere.
# The release date is SOURCE_DATE_EPOCH's (default: now). Prints the names
# of the files it wrote.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: tools/manifests.sh OUTDIR VERSION" >&2; exit 2; }
out=$(cd "$1" && pwd)
version=$2
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "manifests.sh: version '$version' is not MAJOR.MINOR.PATCH" >&2; exit 2; }
url=${QUENLO_DOWNLOAD_URL:-https://quenlo.example.invalid/releases}
url=${url%/}
[[ $url =~ ^https?://[^[:space:]\$\"\'\\]+$ ]] ||
  { echo "manifests.sh: QUENLO_DOWNLOAD_URL '$url' is not an http(s) URL" >&2; exit 2; }

files=("quenlo-$version-x86.msi" "quenlo-$version-x64.msi"
  "quenlo-$version-win32.zip" "quenlo-$version-win64.zip")
for file in "${files[@]}"; do
  [ -f "$out/$file" ] || { echo "manifests.sh: no $file in $out" >&2; exit 1; }
done

# property MSI NAME: a value from the package's Property table.
property() {
  msiinfo export "$out/$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name {print $2}'
}
args=()
for arch in x86 x64; do
  msi=quenlo-$version-$arch.msi
  [ "$(property "$msi" ProductVersion)" = "$version" ] ||
    { echo "manifests.sh: $msi holds version $(property "$msi" ProductVersion)" >&2; exit 1; }
  args+=("$(property "$msi" ProductCode)" "$(property "$msi" UpgradeCode)")
done
for file in "${files[@]}"; do
  args+=("$(sha256sum "$out/$file" | cut -d ' ' -f 1)")
done
date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%F)

/usr/bin/python3 - "$out" "$url" "$version" "$date" "${args[@]}" <<'EOF'
import json, sys
out, url, version, date = sys.argv[1:5]
codes = {'x86': sys.argv[5:7], 'x64': sys.argv[7:9]}
sha = dict(zip(('x86-msi', 'x64-msi', 'win32-zip', 'win64-zip'),
               (s.upper() for s in sys.argv[9:13])))
package = 'quenlo.quenlo'
publisher = 'quenlo developers'
summary = 'Seals files with their CRC-32 and checks sealed files.'
head = '# Written by tools/release.sh from the files it made.\n'

names = []
def write(name, text):
    names.append(name)
    with open(f'{out}/{name}', 'w', newline='\n') as f:
        f.write(text)

def schema(kind):
    return f'# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.1.6.0.schema.json\n'

write(f'{package}.yaml', head + schema('version') + f'''
PackageIdentifier: {package}
PackageVersion: '{version}'
DefaultLocale: en-US
ManifestType: version
ManifestVersion: 1.6.0
''')

write(f'{package}.locale.en-US.yaml', head + schema('defaultLocale') + f'''
PackageIdentifier: {package}
PackageVersion: '{version}'
PackageLocale: en-US
Publisher: {publisher}
PackageName: quenlo
License: MIT
ShortDescription: {summary}
Description: >-
  quenlo appends the CRC-32 of a file to the file, most significant byte
  first; quenlo-check tells whether sealed files are still intact.
Moniker: quenlo
Tags:
  - checksum
  - crc32
  - integrity
ManifestType: defaultLocale
ManifestVersion: 1.6.0
''')

installers = ''
for arch in ('x86', 'x64'):
    product, upgrade = codes[arch]
    installers += f'''  - Architecture: {arch}
    InstallerType: msi
    Scope: machine
    InstallerUrl: {url}/{version}/quenlo-{version}-{arch}.msi
    InstallerSha256: {sha[arch + '-msi']}
    ProductCode: '{product}'
    AppsAndFeaturesEntries:
      - DisplayName: quenlo
        Publisher: {publisher}
        DisplayVersion: '{version}'
        ProductCode: '{product}'
        UpgradeCode: '{upgrade}'
'''
for arch, zip_arch in (('x86', 'win32'), ('x64', 'win64')):
    top = f'quenlo-{version}-{zip_arch}'
    installers += f'''  - Architecture: {arch}
    InstallerType: zip
    NestedInstallerType: portable
    NestedInstallerFiles:
      - RelativeFilePath: {top}\\bin\\quenlo.exe
        PortableCommandAlias: quenlo
      - RelativeFilePath: {top}\\bin\\quenlo-check.exe
        PortableCommandAlias: quenlo-check
    InstallerUrl: {url}/{version}/{top}.zip
    InstallerSha256: {sha[zip_arch + '-zip']}
'''
write(f'{package}.installer.yaml', head + schema('installer') + f'''
PackageIdentifier: {package}
PackageVersion: '{version}'
ReleaseDate: '{date}'
Commands:
  - quenlo
  - quenlo-check
Installers:
{installers}ManifestType: installer
ManifestVersion: 1.6.0
''')

def scoop_arch(zip_arch, ver, hash_value=None):
    entry = {'url': f'{url}/{ver}/quenlo-{ver}-{zip_arch}.zip'}
    if hash_value:
        entry['hash'] = hash_value.lower()
    entry['extract_dir'] = f'quenlo-{ver}-{zip_arch}'
    return entry

scoop = {
    'version': version,
    'description': summary,
    'homepage': url,
    'license': 'MIT',
    'architecture': {
        '64bit': scoop_arch('win64', version, sha['win64-zip']),
        '32bit': scoop_arch('win32', version, sha['win32-zip']),
    },
    'bin': ['bin\\quenlo.exe', 'bin\\quenlo-check.exe'],
    'checkver': {'url': url + '/', 'regex': r'quenlo-([\d.]+)-win64\.zip'},
    'autoupdate': {
        'architecture': {
            '64bit': scoop_arch('win64', '$version'),
            '32bit': scoop_arch('win32', '$version'),
        },
        'hash': {'url': '$baseurl/SHA256SUMS'},
    },
}
write('quenlo.json', json.dumps(scoop, indent=4) + '\n')
print(*names, sep='\n')
EOF
