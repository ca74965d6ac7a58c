#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/test-msi-explorer.sh MSI_DIR [PREFIXES]: the packages' Explorer
# feature (the "Check with quenlo" verb on every file and the Send To
# shortcut), tested under Wine, x64 with wine64 and x86 through
# tools/run-x86.sh. Called by tools/test-msi.sh, which hands over its work
# folder: its prefixes (PREFIXES/x64, and PREFIXES/x86 for run-x86.sh),
# quenlo uninstalled from them, are used again, since making one is most of
# the time; an architecture without one gets a prefix made here.
#   The Registry, Shortcut and Feature rows, read back with msiinfo.
#   A silent install puts in the verb, its icon and command with the real
#   install folder (reg query, in the 64-bit view that Explorer reads), and
#   the Send To shortcut with its target and arguments.
#   The verb's command line, taken from the registry with a file name that
#   cmd would take apart put in for %1, started with CreateProcessW as
#   Explorer starts it (tests/explorer_verb_run.cc, built here): quenlo-check
#   judges that very file, sealed and then damaged.
#   Uninstall removes the key and the shortcut.
#   x64 only (the feature's rows are the same for both): an install with
#   ADDLOCAL=Complete has the programs and neither entry.
# With both architectures: no component code in both packages, and both
# packages side by side in the x86 prefix (a WoW64 one, where the x64
# package is installed by the 64-bit msiexec), in both orders: each
# package's verb, Send To shortcut, registry values and PATH entry are its
# own, in both registry views; removing one leaves the other's working and
# pointing at its own program; removing both leaves nothing.
# Explorer's own menu is not driven: Wine 8's Explorer shows neither verbs
# nor Send To (docs/windows-installer.md).
# QUENLO_MSI_ARCHS (default "x64 x86") picks the architectures.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: tools/test-msi-explorer.sh MSI_DIR [PREFIXES]" >&2; exit 2; }
cd "$(dirname "$0")/.."
msi_dir=$(cd "$1" && pwd)
echo "== the MSIs' Explorer entries under Wine"
work=$(mktemp -d)
. tools/checks.sh
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
x64_prefix=$work/x64 x86_state=$work/x86
if [ $# -eq 2 ]; then
  [ ! -f "$2/x64/system.reg" ] || x64_prefix=$2/x64
  [ ! -f "$2/x86/prefix/system.reg" ] || x86_state=$2/x86
fi
# Only what was started here is stopped here.
stop() {
  [ ! -d "$work/x64" ] || WINEPREFIX=$work/x64 /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ ! -d "$work/x86" ] || QUENLO_X86_WINE=$work/x86 bash tools/run-x86.sh --stop || true
  rm -rf "$work"
}
trap stop EXIT
started=$SECONDS

win() {
  local arch=$1
  shift
  if [ "$arch" = x64 ]; then
    WINEPREFIX=$x64_prefix /usr/lib/wine/wine64 "$@"
  else
    QUENLO_X86_WINE=$x86_state bash tools/run-x86.sh "$@"
  fi | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
drive_c() { if [ "$1" = x64 ]; then echo "$x64_prefix/drive_c"; else echo "$x86_state/prefix/drive_c"; fi; }
folder() { if [ "$1" = x64 ]; then echo 'C:\Program Files\quenlo'; else echo 'C:\Program Files (x86)\quenlo'; fi; }
# Each package's own entries: the verb's key and label, the Send To
# shortcut's name and the value that is its key path.
verb_key() { if [ "$1" = x64 ]; then echo quenlo.check; else echo quenlo.check.x86; fi; }
verb_label() { if [ "$1" = x64 ]; then echo 'Check with quenlo'; else echo 'Check with quenlo (x86)'; fi; }
lnk_name() { if [ "$1" = x64 ]; then echo quenlo-check.lnk; else echo 'quenlo-check (x86).lnk'; fi; }
sendto_value() { if [ "$1" = x64 ]; then echo SendTo; else echo SendTo.x86; fi; }
# msiexec ARCH ARGS...: silent, with a log; exit code 0 wanted, read through
# a batch file (Wine's own exit status keeps 8 bits). $msiexec_program
# picks another msiexec (the 64-bit one, from the x86 prefix's 32-bit cmd).
msiexec() {
  local arch=$1 c status
  shift
  c=$(drive_c "$arch")
  printf '@start /wait %s %%*\r\n@echo msiexec exit code %%ERRORLEVEL%%\r\n' \
    "${msiexec_program:-%SystemRoot%\system32\msiexec.exe}" >"$c/msiexec.bat"
  status=$(win "$arch" cmd /c 'C:\msiexec.bat' "$@" /qn /l*v 'C:\msiexec.log' 2>/dev/null |
    sed -n 's/^msiexec exit code //p') || true
  [ "$status" = 0 ] && return 0
  echo "msiexec $*: exit code ${status:-unknown}; the log's end:"
  tail -n 30 "$c/msiexec.log"
  return 1
}

shell='HKLM\Software\Classes\*\shell'
verb_path() { echo "$shell\\$(verb_key "$1")"; }
# verb_values ARCH [VIEW]: the values of ARCH's verb, NAME=VALUE a line, in
# the 64-bit view (Explorer's) or VIEW; nothing when the key is absent.
verb_values() {
  win "$1" reg query "$(verb_path "$1")" /s "/reg:${2:-64}" 2>/dev/null | awk '
    /^HKEY_/ { key = $0; sub(/.*\\shell\\[^\\]*/, "", key); next }
    match($0, /^ +[^ ].* +REG_[A-Z_]+ +/) {
      head = substr($0, 1, RLENGTH); value = substr($0, RLENGTH + 1)
      sub(/^ +/, "", head); sub(/ +REG_[A-Z_]+ +$/, "", head)
      print key "\\" head "=" value
    }' || true
}
shortcut() { find "$(drive_c "$1")/users" -path "*/SendTo/$(lnk_name "$1")" 2>/dev/null; }
# The shortcut's target path and arguments, one a line, from the .lnk
# format's LinkInfo and StringData.
lnk_fields() {
  /usr/bin/python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
flags = struct.unpack_from('<I', data, 0x14)[0]
at = 0x4C
if flags & 0x1:  # an ID list
    at += 2 + struct.unpack_from('<H', data, at)[0]
target = ''
if flags & 0x2:  # LinkInfo: the local base path
    size, header = struct.unpack_from('<II', data, at)
    base = struct.unpack_from('<I', data, at + 16)[0]
    if header >= 0x24:
        wide = at + struct.unpack_from('<I', data, at + 28)[0]
        target = data[wide:data.index(b'\0\0', wide) + 1].decode('utf-16-le').rstrip('\0')
    else:
        target = data[at + base:data.index(b'\0', at + base)].decode('latin-1')
    at += size
strings = {}
for bit, name in ((0x4, 'name'), (0x8, 'relative'), (0x10, 'folder'), (0x20, 'arguments'),
                  (0x40, 'icon')):
    if flags & bit:
        count = struct.unpack_from('<H', data, at)[0]
        width = 2 if flags & 0x80 else 1
        raw = data[at + 2:at + 2 + count * width]
        strings[name] = raw.decode('utf-16-le' if width == 2 else 'latin-1')
        at += 2 + count * width
print(target)
print(strings.get('arguments', ''))
EOF
}

rows() {
  local msi=$1 arch=$2 registry shortcut key label
  key='Software\Classes\*\shell\'$(verb_key "$arch")
  label=$(verb_label "$arch")
  registry=$(msiinfo export "$msi" Registry | tr -d '\r' | awk -F '\t' '$3 ~ /quenlo\.check/ {print $2 "|" $3 "|" $4 "|" $5 "|" $6}' | sort)
  local want
  want=$(printf '%s\n' \
    "2|$key\\command||\"[INSTALLDIR]quenlo-check.exe\" --pause -- \"%1\"|ExplorerVerb" \
    "2|$key|Icon|\"[INSTALLDIR]quenlo-check.exe\",0|ExplorerVerb" \
    "2|$key|MultiSelectModel|Single|ExplorerVerb" \
    "2|$key||$label|ExplorerVerb" | sort)
  [ "$registry" = "$want" ] || { echo "Registry rows:"; echo "$registry"; echo "wanted:"; echo "$want"; return 1; }
  shortcut=$(msiinfo export "$msi" Shortcut | tr -d '\r' | awk -F '\t' 'NR > 3 {print $2 "|" $3 "|" $4 "|" $5 "|" $6 "|" $7}')
  [[ $shortcut == "SendToFolder|"*"$(lnk_name "$arch")|SendTo|[INSTALLDIR]quenlo-check.exe|--pause --|$label" ]] ||
    { echo "Shortcut rows: $shortcut"; return 1; }
  msiinfo export "$msi" Registry | tr -d '\r' | grep -qP "^\\S+\t1\tSoftware\\\\quenlo\t$(sendto_value "$arch")\t#1\tSendTo$" ||
    { echo "no Send To key path value $(sendto_value "$arch"):"; msiinfo export "$msi" Registry; return 1; }
  msiinfo export "$msi" Feature | tr -d '\r' | grep -qP '^Explorer\t\tCheck from Explorer\t.*\t1\t' ||
    { msiinfo export "$msi" Feature; return 1; }
  [ "$(msiinfo export "$msi" FeatureComponents | tr -d '\r' | grep -P '^Explorer\t' | sort)" = \
    "$(printf 'Explorer\tExplorerVerb\nExplorer\tSendTo')" ] ||
    { msiinfo export "$msi" FeatureComponents; return 1; }
}

# Windows Installer counts a component code installed by two products as one
# component: the second install takes it over, and the first removal
# leaves it for the other.
own_codes() {
  local shared
  shared=$(comm -12 <(msiinfo export "$1" Component | tr -d '\r' | awk -F '\t' 'NR > 3 {print $2}' | sort) \
    <(msiinfo export "$2" Component | tr -d '\r' | awk -F '\t' 'NR > 3 {print $2}' | sort))
  [ -z "$shared" ] || { echo "component codes in both packages: $shared"; return 1; }
}

test_arch() {
  local arch=$1 msi begun=$SECONDS dir compiler
  msi=$(ls "$msi_dir"/quenlo-*-"$arch".msi)
  dir=$(folder "$arch")
  check "$arch: the Registry, Shortcut and Feature rows" rows "$msi" "$arch"
  if [ "$arch" = x64 ]; then
    [ -f "$x64_prefix/system.reg" ] ||
      WINEPREFIX=$x64_prefix /usr/lib/wine/wine64 wineboot --init >"$work/x64.log" 2>&1 ||
      { cat "$work/x64.log"; return 1; }
    compiler=x86_64-w64-mingw32-g++
  else
    QUENLO_X86_WINE=$x86_state bash tools/run-x86.sh --setup
    compiler=i686-w64-mingw32-g++
  fi
  "$compiler" -std=c++20 -O2 -static -municode -Iplatform tests/explorer_verb_run.cc \
    platform/wide.cc -o "$work/explorer_verb_run.exe"
  echo "$arch prefix ready in $((SECONDS - begun)) s"
  local c
  c=$(drive_c "$arch")
  cp "$msi" "$c/quenlo.msi"
  cp "$work/explorer_verb_run.exe" "$c/"

  installed() {
    msiexec "$arch" /i 'C:\quenlo.msi' || return 1
    local values want lnk fields
    values=$(verb_values "$arch")
    want=$(printf '%s\n' \
      "\\(Default)=$(verb_label "$arch")" \
      "\\Icon=\"$dir\\quenlo-check.exe\",0" \
      '\MultiSelectModel=Single' \
      "\\command\\(Default)=\"$dir\\quenlo-check.exe\" --pause -- \"%1\"")
    [ "$values" = "$want" ] || { echo "verb:"; echo "$values"; echo "wanted:"; echo "$want"; return 1; }
    lnk=$(shortcut "$arch")
    [ -n "$lnk" ] || { echo "no Send To shortcut:"; find "$c/users" -path '*SendTo*'; return 1; }
    fields=$(lnk_fields "$lnk")
    [ "$fields" = "$(printf '%s\n%s' "$dir\\quenlo-check.exe" '--pause --')" ] ||
      { echo "shortcut $lnk:"; echo "$fields"; return 1; }
  }
  check "$arch: a silent install adds the verb (label, icon, command) and the Send To shortcut" installed

  verb_runs() {
    mkdir -p "$c/verb"
    win "$arch" 'C:\explorer_verb_run.exe' 'C:\verb' "$(verb_key "$arch")"
  }
  check "$arch: the verb's command, a hostile name for %1, judges exactly that file" verb_runs

  removed() {
    msiexec "$arch" /x 'C:\quenlo.msi' || return 1
    [ -z "$(verb_values "$arch")" ] || { echo "left:"; verb_values "$arch"; return 1; }
    ! win "$arch" reg query "$(verb_path "$arch")" /reg:64 >/dev/null 2>&1 || { echo "the key is left"; return 1; }
    ! win "$arch" reg query "$(verb_path "$arch")" /reg:32 >/dev/null 2>&1 || { echo "the key is left (32-bit view)"; return 1; }
    [ -z "$(shortcut "$arch")" ] || { echo "shortcut left: $(shortcut "$arch")"; return 1; }
  }
  check "$arch: uninstall removes the verb's key and the shortcut" removed

  if [ "$arch" = x64 ]; then
    left_out() {
      msiexec "$arch" /i 'C:\quenlo.msi' ADDLOCAL=Complete || return 1
      [ -f "$c/Program Files/quenlo/quenlo-check.exe" ] || { echo "no quenlo-check.exe"; return 1; }
      ! win "$arch" reg query "$(verb_path "$arch")" /reg:64 >/dev/null 2>&1 || { echo "the verb is there"; return 1; }
      [ -z "$(shortcut "$arch")" ] || { echo "shortcut: $(shortcut "$arch")"; return 1; }
    }
    check "$arch: ADDLOCAL=Complete installs the programs without the verb or the shortcut" left_out
  fi
  echo "$arch: $((SECONDS - begun)) s"
}

# --- Both packages side by side ------------------------------------------
# All in the x86 prefix: its cmd is 32-bit, so C:\windows\sysnative\msiexec.exe
# is the 64-bit msiexec, which installs the x64 package as Windows would.
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
machine_path() {
  win x86 reg query "$environment" /v PATH | iconv -f CP437 -t UTF-8 |
    sed -n 's/^ *PATH *REG_[A-Z_]*SZ    //p'
}
# The unix path of a C: path in the x86 prefix.
unix_path() { local p=${1#C:\\}; echo "$(drive_c x86)/${p//\\//}"; }
# Every quenlo entry the packages make, one a line, sorted: the verbs in
# each registry view, the product's values in HKLM (per view) and HKCU, the
# machine PATH, and the Send To shortcuts with their targets (and whether
# the target is there).
entries() {
  local c lnk fields
  c=$(drive_c x86)
  # One batch file for the registry: each 32-bit reg.exe start costs
  # seconds under qemu.
  printf '%s\r\n' '@echo off' \
    'echo @@verb/64' "reg query \"$shell\" /s /reg:64" \
    'echo @@verb/32' "reg query \"$shell\" /s /reg:32" \
    'echo @@HKLM/64' 'reg query "HKLM\Software\quenlo" /reg:64' \
    'echo @@HKLM/32' 'reg query "HKLM\Software\quenlo" /reg:32' \
    'echo @@HKCU' 'reg query "HKCU\Software\quenlo"' \
    'echo @@PATH' "reg query \"$environment\" /v PATH" >"$c/entries.bat"
  {
    win x86 cmd /c 'C:\entries.bat' 2>/dev/null | iconv -f CP437 -t UTF-8 | awk '
      /^@@/ { section = substr($0, 3); key = ""; next }
      /^HKEY_/ { key = $0; sub(/.*\\shell\\/, "", key); next }
      match($0, /^ +[^ ].* +REG_[A-Z_]+ +/) {
        head = substr($0, 1, RLENGTH); value = substr($0, RLENGTH + 1)
        sub(/^ +/, "", head); sub(/ +REG_[A-Z_]+ +$/, "", head)
        if (section ~ /^verb/) { if (key ~ /^quenlo/) print section " " key "\\" head "=" value }
        else if (section == "PATH") print "PATH " value
        else print section " " head "=" value
      }'
    while IFS= read -r lnk; do
      [ -n "$lnk" ] || continue
      mapfile -t fields < <(lnk_fields "$lnk")
      local there=missing
      [ ! -f "$(unix_path "${fields[0]}")" ] || there=there
      echo "SendTo ${lnk##*/} -> ${fields[0]} ${fields[1]} ($there)"
    done < <(find "$c/users" -path '*/SendTo/*' -name 'quenlo*' 2>/dev/null)
  } | sort
}
# entries_of PATH ARCH...: what entries shows with ARCH's packages installed
# and PATH as the machine PATH.
entries_of() {
  local path=$1 arch view dir key
  shift
  {
    for arch in "$@"; do
      dir=$(folder "$arch")
      key=$(verb_key "$arch")
      for view in 64 32; do
        printf 'verb/%s %s\\%s\n' "$view" "$key" "(Default)=$(verb_label "$arch")" \
          "$view" "$key" "Icon=\"$dir\\quenlo-check.exe\",0" \
          "$view" "$key" 'MultiSelectModel=Single' \
          "$view" "$key\\command" "(Default)=\"$dir\\quenlo-check.exe\" --pause -- \"%1\""
      done
      view=64
      [ "$arch" = x64 ] || view=32
      echo "HKLM/$view InstallDir=$dir\\"
      echo "HKLM/$view PathEntry=$dir\\"
      echo "HKCU $(sendto_value "$arch")=0x1"
      echo "SendTo $(lnk_name "$arch") -> $dir\\quenlo-check.exe --pause -- (there)"
    done
    echo "PATH $path"
  } | sort
}
# side_by_side FIRST SECOND: FIRST installed, then SECOND, SECOND removed,
# then FIRST.
side_by_side() {
  local first=$1 second=$2 c before got want
  c=$(drive_c x86)
  before=$(machine_path)
  [ -n "$before" ] || { echo "no machine PATH"; return 1; }
  # same STEP PATH ARCH...: the entries are those of ARCH's packages.
  same() {
    local step=$1
    shift
    got=$(entries)
    want=$(entries_of "$@")
    [ "$got" = "$want" ] && return 0
    echo "after $step:"
    diff <(echo "$want") <(echo "$got") | sed -n 's/^</  wanted:/p; s/^>/  found: /p'
    return 1
  }
  step() {
    local arch=$1 msiexec_program='%SystemRoot%\system32\msiexec.exe'
    shift
    [ "$arch" = x86 ] || msiexec_program='C:\windows\sysnative\msiexec.exe'
    msiexec x86 "$@" "C:\\quenlo-$arch.msi"
  }
  cycle() {
    step "$first" /i && same "$first installed" "$(folder "$first")\\;$before" "$first" || return 1
    step "$second" /i && same "$second installed beside it" \
      "$(folder "$second")\\;$(folder "$first")\\;$before" "$first" "$second" || return 1
    step "$second" /x && same "$second removed" "$(folder "$first")\\;$before" "$first" || return 1
    # The one left works: its verb judges a file, as Explorer would start it.
    mkdir -p "$c/verb-$first"
    win x86 'C:\explorer_verb_run.exe' "C:\\verb-$first" "$(verb_key "$first")" || return 1
    step "$first" /x && same "both removed" "$before"
  }
  cycle && return 0
  # The next order starts from nothing.
  step "$second" /x >/dev/null || true
  step "$first" /x >/dev/null || true
  return 1
}

for arch in ${QUENLO_MSI_ARCHS:-x64 x86}; do
  test_arch "$arch"
done
if [[ " ${QUENLO_MSI_ARCHS:-x64 x86} " == *" x64 "* && " ${QUENLO_MSI_ARCHS:-x64 x86} " == *" x86 "* ]]; then
  x64_msi=$(ls "$msi_dir"/quenlo-*-x64.msi)
  x86_msi=$(ls "$msi_dir"/quenlo-*-x86.msi)
  check "x86 and x64: no component code in both packages" own_codes "$x86_msi" "$x64_msi"
  begun=$SECONDS
  cp "$x64_msi" "$(drive_c x86)/quenlo-x64.msi"
  cp "$x86_msi" "$(drive_c x86)/quenlo-x86.msi"
  i686-w64-mingw32-g++ -std=c++20 -O2 -static -municode -Iplatform tests/explorer_verb_run.cc \
    platform/wide.cc -o "$(drive_c x86)/explorer_verb_run.exe"
  check "side by side: x64, then x86, x86 removed: x64's entries stay, its own; both removed: none" \
    side_by_side x64 x86
  check "side by side: x86, then x64, x64 removed: x86's entries stay, its own; both removed: none" \
    side_by_side x86 x64
  echo "side by side: $((SECONDS - begun)) s"
fi
echo "Explorer entries: $passed passed, $failed failed ($((SECONDS - started)) s)"
[ "$failed" -eq 0 ]
