#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/msi.sh BUILD_DIR OUTDIR [VERSION]: the Windows Installer package of a
# Windows build (preset windows-x86 or windows-x64), as
# OUTDIR/quenlo-VERSION-ARCH.msi, ARCH (x86 or x64) read from the program.
# VERSION defaults to the build's; the tests give a lower one to make an
# older package from the same tree.
#
# wixl makes the package from cmake/windows/quenlo.wxs and the build's
# install tree, then libmsi adds what wixl 0.101 cannot write:
#  - the PATH entry, an Environment row: the folder prepended to the
#    machine PATH, taken off at uninstall (a prepended entry is removed with
#    its own separator, so PATH comes back as it was); its component is
#    left out when the folder is on PATH already (quenlo.wxs);
#  - the install folder's permissions, an MsiLockPermissionsEx row: those
#    of Program Files, whatever folder was chosen;
#  - the PATH entry's component condition: installed unless the folder is
#    on PATH already, or installed if the entry is this product's own (an
#    upgrade, a removal), as quenlo.wxs explains;
#  - the search for the chosen folder on disk (a DrLocator row and its
#    AppSearch row, QUENLOFOLDEREXISTS), for the launch condition that
#    keeps a first install out of a folder that exists (quenlo.wxs);
#  - the programs' file versions, from their version resources, in place of
#    the file hashes wixl gives them, for Windows Installer's versioning;
#  - fixed summary information: times from SOURCE_DATE_EPOCH (default: the
#    last commit's time) and a package code derived from the contents
#    (the files, the .wxs and this script), where wixl writes the clock
#    and a random code.
# The ProductCode is derived from the UpgradeCode and the version, so each
# version and architecture has its own, the same on every build.
# Prints the package's path. Needs wixl and python3-gi with
# gir1.2-libmsi-1.0.
set -euo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: tools/msi.sh BUILD_DIR OUTDIR [VERSION]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
wxs=$root/cmake/windows/quenlo.wxs
version=${3:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "msi.sh: version '$version' is not MAJOR.MINOR.PATCH" >&2; exit 2; }
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct)}"
# Debian's python3: the one that has the gi module.
python=/usr/bin/python3

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
tree=$stage/tree
# What the zip takes: the whole install tree; the package picks its files.
cmake --install "$build" --prefix "$tree" >"$stage/install.log" 2>&1 ||
  { cat "$stage/install.log" >&2; exit 1; }
# The cabinet keeps each file's time.
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

missing=$(cd "$tree" && sed -n 's/.*Source="\([^"]*\)".*/\1/p' "$wxs" |
  while read -r file; do [ -f "$file" ] || echo "$file"; done)
[ -z "$missing" ] || { echo "msi.sh: not in the install tree of $build:" $missing >&2; exit 1; }

# arch, file version of quenlo.exe and quenlo-check.exe.
read -r arch quenlo_version check_version < <("$python" - "$tree/bin" <<'EOF'
import struct, sys
def pe(path):
    data = open(path, 'rb').read()
    header = struct.unpack_from('<I', data, 0x3c)[0]
    if data[:2] != b'MZ' or data[header:header + 4] != b'PE\0\0':
        sys.exit(f'msi.sh: {path} is not a PE file')
    machine = struct.unpack_from('<H', data, header + 4)[0]
    # VS_FIXEDFILEINFO starts with its signature, then the structure's
    # version, then the file version's high and low words.
    at = data.find(struct.pack('<I', 0xFEEF04BD))
    if at < 0:
        sys.exit(f'msi.sh: {path} has no version resource')
    high, low = struct.unpack_from('<II', data, at + 8)
    return machine, f'{high >> 16}.{high & 0xffff}.{low >> 16}.{low & 0xffff}'
machines = {0x14c: 'x86', 0x8664: 'x64'}
(m1, v1), (m2, v2) = pe(sys.argv[1] + '/quenlo.exe'), pe(sys.argv[1] + '/quenlo-check.exe')
if m1 != m2 or m1 not in machines:
    sys.exit(f'msi.sh: machines {m1:#x} and {m2:#x}')
print(machines[m1], v1, v2)
EOF
)
[ -n "${check_version:-}" ] || exit 1

upgrade_code=$(wixl -E -D Arch="$arch" -D Version="$version" -D ProductCode=0 "$wxs" |
  sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p')
[ -n "$upgrade_code" ] || { echo "msi.sh: no UpgradeCode in $wxs" >&2; exit 1; }
product_code=$("$python" -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), "quenlo " + sys.argv[2])).upper())' \
  "$upgrade_code" "$version")

# wixl takes sources relative to the folder it runs in.
(cd "$tree" && wixl -a "$arch" -D Arch="$arch" -D Version="$version" \
  -D ProductCode="$product_code" -o "$stage/wixl.msi" "$wxs")

# An .idt table: column names, column types, the table's name and key,
# then the rows, tab-separated.
{
  printf '%s\t%s\t%s\t%s\n' Environment Name Value Component_ s72 l255 L255 s72
  printf '%s\t%s\n' Environment Environment
  printf '%s\t%s\t%s\t%s\n' PATH '=-*PATH' '[INSTALLDIR];[~]' PathEntry
} >"$stage/Environment.idt"
# Owner Administrators, no ACE inherited from the parent (P), and for the
# folder and all below it: SYSTEM and Administrators full control, Users
# and app containers (S-1-15-2-1) read and execute. SIDs, not names: the
# names differ with the language of Windows.
sddl='O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;S-1-15-2-1)'
{
  printf '%s\t%s\t%s\t%s\t%s\n' MsiLockPermissionsEx LockObject Table SDDLText Condition \
    s72 s72 s32 s0 S255
  printf '%s\t%s\n' MsiLockPermissionsEx MsiLockPermissionsEx
  printf '%s\t%s\t%s\t%s\t\n' InstallDir INSTALLDIR CreateFolder "$sddl"
} >"$stage/MsiLockPermissionsEx.idt"
# The folder INSTALLDIR names, as a directory search: no Signature row.
# The path is formatted, so it is the folder as given, with its backslash.
{
  printf '%s\t%s\t%s\t%s\n' Signature_ Parent Path Depth s72 S72 S255 I2
  printf '%s\t%s\t%s\t%s\n' DrLocator Signature_ Parent Path
  printf '%s\t\t%s\t%s\n' ChosenFolder '[INSTALLDIR]' 0
} >"$stage/DrLocator.idt"
# The tables too (the .wxs and the rows added here): a package that
# changed must not keep its code, or Windows takes it for the cached one.
contents=$(cd "$tree" && sed -n 's/.*Source="\([^"]*\)".*/\1/p' "$wxs" | sort | xargs sha256sum &&
  cat "$wxs" "$root/tools/msi.sh" | sha256sum)

name=quenlo-$version-$arch.msi
"$python" - "$stage/wixl.msi" "$stage/$name" "$stage" "$SOURCE_DATE_EPOCH" \
  "$product_code" "$quenlo_version" "$check_version" "$contents" <<'EOF'
import sys, uuid
import gi
gi.require_version('Libmsi', '1.0')
from gi.repository import Libmsi
source, target, stage, epoch, product_code, quenlo, check, contents = sys.argv[1:]
db = Libmsi.Database.new(source, Libmsi.DbFlags.TRANSACT, target)
for table in ('Environment', 'MsiLockPermissionsEx', 'DrLocator'):
    db.import_(f'{stage}/{table}.idt')
def run(sql):
    Libmsi.Query.new(db, sql).execute(None)
run("INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('QUENLOFOLDEREXISTS', 'ChosenFolder')")
run("UPDATE `Component` SET `Condition` = 'QUENLOPATHOWNED OR NOT (QUENLOPATHLIST ~>< QUENLOENTRY"
    " OR QUENLOPATHLIST ~>< QUENLOENTRYRAW)' WHERE `Component` = 'PathEntry'")
# One statement per row: libmsi's DELETE with OR removed the wrong rows.
for key, version in (('quenlo.exe', quenlo), ('quenlo_check.exe', check)):
    run(f"UPDATE `File` SET `Version` = '{version}' WHERE `File` = '{key}'")
    run(f"DELETE FROM `MsiFileHash` WHERE `File_` = '{key}'")
info = Libmsi.SummaryInfo.new(db, 3)
# FILETIME: 100 ns steps since 1601-01-01.
filetime = (int(epoch) + 11644473600) * 10**7
info.set_filetime(Libmsi.Property.CREATED_TM, filetime)
info.set_filetime(Libmsi.Property.LASTSAVED_TM, filetime)
# A package code of its own for each content, the same for the same one.
package = uuid.uuid5(uuid.UUID(product_code), contents + quenlo + check)
info.set_string(Libmsi.Property.UUID, '{' + str(package).upper() + '}')
info.persist()
db.commit()
EOF
mv "$stage/$name" "$out/$name"
echo "$out/$name"
