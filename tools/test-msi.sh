#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/test-msi.sh MSI_DIR WIN32_BUILD WIN64_BUILD: the Windows Installer
# packages in MSI_DIR (quenlo-VERSION-x86.msi and -x64.msi), tested under
# Wine's msiexec, each architecture in a Wine prefix of its own made here:
# x64 with wine64, x86 through tools/run-x86.sh (so 32-bit msiexec, which
# registers the product in the 32-bit registry view). The builds, the ones
# the packages were made from, give an older package (version 0.0.1) of the
# same files. For each architecture, in order:
#   a first install into a folder that exists is refused (1603) before
#   anything is installed: every spelling of a drive's root (C:, C:\, C:\.,
#   C:/, C:\\, C:\x\.., \\?\C:\, "C:\ "), a share's root, an empty folder
#   (also as "C:\Existing " and C:\Existing.), and a remembered folder left
#   with no product installed;
#   the older package installs silently: its files, PATH and entry;
#   the package under test upgrades it: one product remains, the newer, with
#   its files, its Add/Remove Programs entry, the folder once at the front
#   of the machine PATH;
#   a new process finds quenlo and quenlo-check through PATH, seals a file
#   and checks it, and a damaged copy fails the check;
#   the older package over it is refused (1603) and changes nothing;
#   uninstall removes the files, the folder, the entry and the PATH entry,
#   PATH coming back byte for byte;
#   with the folder on the machine PATH already (a user's entry at its
#   end; x64 only), the package installs without adding one and its
#   removal leaves the user's entry, PATH byte for byte;
#   the install folder's permissions, which Wine's msi does not apply: the
#   MsiLockPermissionsEx row is on INSTALLDIR's CreateFolder row, and its
#   SDDL parses (Wine's advapi32, as Windows would) to a folder locked as
#   Program Files is (tests/folder_sddl.c);
#   in a folder of one's choice (a space and a non-ASCII letter in its
#   name, given without its trailing backslash), the older package
#   installs there, the upgrade, a repair and the removal find it there,
#   and removal leaves nothing of it (nor the product's registry key).
# QUENLO_MSI_ARCHS (default "x64 x86") picks the architectures.
# Wine shows none of: signature trust, UAC prompts, ICE validation
# (docs/windows-installer.md).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: tools/test-msi.sh MSI_DIR WIN32_BUILD WIN64_BUILD" >&2; exit 2; }
cd "$(dirname "$0")/.."
msi_dir=$(cd "$1" && pwd)
declare -A build=([x86]=$(cd "$2" && pwd) [x64]=$(cd "$3" && pwd))
echo "== Windows Installer packages under Wine"
work=$(mktemp -d)
. tools/checks.sh
export WINEDEBUG=-all
# Wine reads the command line's non-ASCII folder name in the locale's
# character set.
export LC_ALL=C.UTF-8
# No Mono or Gecko: nothing here needs them, and their installers ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
stop() {
  WINEPREFIX=$work/x64 /usr/lib/wine/wineserver -k 2>/dev/null || true
  QUENLO_X86_WINE=$work/x86 bash tools/run-x86.sh --stop || true
  rm -rf "$work"
}
trap stop EXIT
started=$SECONDS
older=0.0.1

# win ARCH COMMAND...: a Windows command in ARCH's prefix, its output with
# Unix line ends.
win() {
  local arch=$1
  shift
  if [ "$arch" = x64 ]; then
    WINEPREFIX=$work/x64 /usr/lib/wine/wine64 "$@"
  else
    QUENLO_X86_WINE=$work/x86 bash tools/run-x86.sh "$@"
  fi | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
# What a console program writes to a pipe, in the console's code page
# (Wine's for the C locale: 437), as UTF-8.
from_oem() { iconv -f CP437 -t UTF-8; }
drive_c() {
  if [ "$1" = x64 ]; then echo "$work/x64/drive_c"; else echo "$work/x86/prefix/drive_c"; fi
}
# The install folder, as Windows and as Unix name it.
folder() { if [ "$1" = x64 ]; then echo 'C:\Program Files\quenlo'; else echo 'C:\Program Files (x86)\quenlo'; fi; }
unix_folder() { if [ "$1" = x64 ]; then echo "$(drive_c x64)/Program Files/quenlo"; else echo "$(drive_c x86)/Program Files (x86)/quenlo"; fi; }

environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
# The machine PATH, as the registry holds it.
machine_path() {
  win "$1" reg query "$environment" /v PATH | from_oem | sed -n 's/^ *PATH *REG_[A-Z_]*SZ    //p'
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# Add/Remove Programs entries named quenlo in both registry views, one line
# each: KEY|DisplayVersion|Publisher|InstallLocation.
entries() {
  local view
  for view in 32 64; do
    win "$1" reg query "$uninstall_key" /s "/reg:$view" | from_oem | awk '
      function flush() {
        if (v["DisplayName"] == "quenlo")
          print key "|" v["DisplayVersion"] "|" v["Publisher"] "|" v["InstallLocation"]
        split("", v)
      }
      /^HKEY_/ { flush(); key = $0; sub(/.*\\/, "", key); next }
      match($0, /^ +[A-Za-z]+ +REG_[A-Z_]*SZ +/) { v[$1] = substr($0, RLENGTH + 1) }
      END { flush() }'
  done | sort -u
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
# msiexec ARCH EXPECTED ARGS...: runs msiexec silently with a log; its exit
# code must be EXPECTED. A batch file reports it: Wine's own exit status
# keeps only the low 8 bits (1603 comes back as 67). The batch file holds
# the arguments as a user types them (PROPERTY="a value"), in the console's
# code page as cmd reads it. msiexec by its full path: a product that a
# faulty package put in C:\ puts C:\ on PATH, where msiexec.bat would be
# found instead, again and again.
msiexec() {
  local arch=$1 expected=$2 c status
  shift 2
  c=$(drive_c "$arch")
  printf '@start /wait %%SystemRoot%%\\system32\\msiexec.exe %s /qn /l*v C:\\msiexec.log\r\n@echo msiexec exit code %%ERRORLEVEL%%\r\n' \
    "$*" | iconv -f UTF-8 -t CP437 >"$c/msiexec.bat"
  status=$(win "$arch" cmd /c 'C:\msiexec.bat' 2>/dev/null |
    sed -n 's/^msiexec exit code //p') || true
  [ "$status" = "$expected" ] && return 0
  echo "msiexec $*: exit code ${status:-unknown}, expected $expected; the log's end:"
  tail -n 30 "$c/msiexec.log"
  return 1
}
# The files each package names in its File table, with their sizes.
package_files() { msiinfo export "$1" File | tr -d '\r' | awk -F '\t' 'NR > 3 {print $3, $4}'; }
# files_there ARCH MSI [UNIX_FOLDER]
files_there() {
  local dir name size status=0
  dir=${3:-$(unix_folder "$1")}
  while read -r name size; do
    [ -f "$dir/$name" ] && [ "$(stat -c %s "$dir/$name")" = "$size" ] ||
      { echo "missing or of another size: $dir/$name"; status=1; }
  done < <(package_files "$2")
  [ "$(package_files "$2" | wc -l)" -eq 11 ] || { echo "package lists:"; package_files "$2"; status=1; }
  # The README's links lead to the documents installed beside it.
  python3 tools/check-links.py "$dir"/*.md || status=1
  return $status
}

test_arch() {
  local arch=$1 version release lower path_before
  release=$(cd "$msi_dir" && ls quenlo-*-"$arch".msi)
  version=${release#quenlo-}
  version=${version%-"$arch".msi}
  release=$msi_dir/$release
  [ "$(printf '%s\n' "$older" "$version" | sort -V | head -n 1)" = "$older" ] &&
    [ "$older" != "$version" ] || { echo "FAIL $version is not above $older"; failed=$((failed + 1)); return; }
  lower=$(bash tools/msi.sh "${build[$arch]}" "$work/older-$arch" "$older")

  local begun=$SECONDS
  if [ "$arch" = x64 ]; then
    WINEPREFIX=$work/x64 /usr/lib/wine/wine64 wineboot --init >"$work/x64.log" 2>&1 ||
      { cat "$work/x64.log"; return 1; }
  else
    QUENLO_X86_WINE=$work/x86 bash tools/run-x86.sh --setup
  fi
  echo "$arch prefix ready in $((SECONDS - begun)) s"
  locked "$arch" "$release"
  path_before=$(machine_path "$arch")
  [ -n "$path_before" ] || { echo "FAIL no machine PATH in the registry"; failed=$((failed + 1)); return; }
  # Before anything is installed.
  drive_root "$arch" "$release" "$path_before"
  local dir entry_lower entry_release
  dir=$(folder "$arch")
  entry_lower="$(product_code "$lower")|$older|quenlo developers|$dir\\"
  entry_release="$(product_code "$release")|$version|quenlo developers|$dir\\"

  installed() {
    msiexec "$arch" 0 /i "C:\\$(basename "$2")" || return 1
    files_there "$arch" "$2" || return 1
    [ "$(entries "$arch")" = "$1" ] || { echo "entries:"; entries "$arch"; echo "expected: $1"; return 1; }
    local path
    path=$(machine_path "$arch")
    [ "$path" = "$dir\\;$path_before" ] || { echo "PATH: $path"; echo "before: $path_before"; return 1; }
  }
  # msiexec takes the package from the prefix's C: drive.
  cp "$lower" "$release" "$(drive_c "$arch")/"
  check "$arch: $older installs: files, one entry, folder at the front of PATH" \
    installed "$entry_lower" "$lower"
  check "$arch: $version over $older: one product, the newer; its files; PATH holds the folder once" \
    installed "$entry_release" "$release"

  # Both programs found through PATH by a new process.
  through_path() {
    local dir c
    c=$(drive_c "$arch")
    mkdir -p "$c/data"
    printf 123456789 >"$c/data/sealed.txt"
    printf 123456789 >"$c/data/damaged.txt"
    win "$arch" cmd /c 'cd /d C:\data && quenlo sealed.txt && quenlo damaged.txt' || return 1
    [ "$(tail -c 4 "$c/data/sealed.txt" | od -An -tx1 | tr -d ' \n')" = fc891918 ] ||
      { echo "sealed.txt not sealed: quenlo not found?"; return 1; }
    printf x | dd of="$c/data/damaged.txt" bs=1 seek=3 conv=notrunc status=none
    local output status=0
    output=$(win "$arch" cmd /c 'cd /d C:\data && quenlo-check sealed.txt damaged.txt' 2>&1) || status=$?
    echo "$output"
    grep -qx 'sealed.txt: OK' <<<"$output" && grep -q '^damaged.txt: ' <<<"$output" &&
      ! grep -q '^damaged.txt: OK' <<<"$output" && [ "$status" -eq 1 ] && return 0
    echo "exit code $status; a new process's PATH:"
    win "$arch" cmd /c 'echo %PATH%'
    return 1
  }
  check "$arch: a new process finds quenlo and quenlo-check through PATH, seals and checks" through_path

  refused() {
    msiexec "$arch" 1603 /i "C:\\$(basename "$lower")" || return 1
    [ "$(entries "$arch")" = "$entry_release" ] || { echo "entries:"; entries "$arch"; return 1; }
    files_there "$arch" "$release" || return 1
    [ "$(machine_path "$arch")" = "$dir\\;$path_before" ]
  }
  check "$arch: $older over $version is refused (1603), nothing changes" refused

  removed() {
    msiexec "$arch" 0 /x "C:\\$(basename "$release")" || return 1
    [ ! -e "$(unix_folder "$arch")" ] || { echo "left:"; find "$(unix_folder "$arch")"; return 1; }
    local entries path
    entries=$(entries "$arch")
    [ -z "$entries" ] || { echo "entries left: $entries"; return 1; }
    path=$(machine_path "$arch")
    [ "$path" = "$path_before" ] || { echo "PATH: $path"; echo "before: $path_before"; return 1; }
  }
  check "$arch: uninstall removes files, folder, entry; PATH as before, byte for byte" removed
  # One architecture is enough: the test is the same in both packages.
  [ "$arch" != x64 ] || users_path "$arch" "$release" "$path_before"
  chosen_folder "$arch" "$release" "$lower" "$path_before"
  echo "$arch: $((SECONDS - begun)) s"
}

# The permissions the package gives its folder.
locked() {
  local arch=$1 release=$2 gcc=x86_64-w64-mingw32-gcc-posix
  [ "$arch" = x64 ] || gcc=i686-w64-mingw32-gcc-posix
  sddl_ok() {
    local rows sddl
    rows=$(msiinfo export "$release" MsiLockPermissionsEx | tr -d '\r' | awk -F '\t' 'NR > 3')
    [ "$(cut -f 2,3 <<<"$rows")" = "$(printf 'INSTALLDIR\tCreateFolder')" ] ||
      { echo "MsiLockPermissionsEx rows:"; echo "$rows"; return 1; }
    msiinfo export "$release" CreateFolder | tr -d '\r' | grep -qx "$(printf 'INSTALLDIR\tInstallDir')" ||
      { echo "no CreateFolder row for INSTALLDIR:"; msiinfo export "$release" CreateFolder; return 1; }
    sddl=$(cut -f 4 <<<"$rows")
    echo "SDDL: $sddl"
    grep -qF "$sddl" docs/windows-installer.md || { echo "not the one docs/windows-installer.md shows"; return 1; }
    "$gcc" -std=c99 -Wall -Wextra -Werror -municode -O2 -o "$(drive_c "$arch")/folder_sddl.exe" \
      tests/folder_sddl.c -ladvapi32 || return 1
    win "$arch" 'C:\folder_sddl.exe' "$sddl"
  }
  check "$arch: the install folder locked as Program Files is (the MsiLockPermissionsEx row; Wine ignores it)" sddl_ok
}

# A first install goes only into a new folder: every spelling of a drive's
# root, a share's root (Wine finds \\quenlo-server\share at
# dosdevices/unc/quenlo-server/share) and an existing folder, empty here,
# are refused before anything changes. A spelling the rule lets through
# installs; it is removed again, so that the next one starts clean.
drive_root() {
  local arch=$1 release=$2 path_before=$3 c prefix spelling begun=$SECONDS
  c=$(drive_c "$arch")
  prefix=${c%/drive_c}
  mkdir -p "$c/share root" "$c/Existing" "$prefix/dosdevices/unc/quenlo-server"
  printf 'not quenlo\n' >"$c/share root/other.txt"
  ln -sfn "$c/share root" "$prefix/dosdevices/unc/quenlo-server/share"
  cp "$release" "$(drive_c "$arch")/"
  rows_shown() {
    local rule
    rule=$(msiinfo export "$release" LaunchCondition | tr -d '\r' | awk -F '\t' 'NR > 3 && $1 != "NOT WIX_DOWNGRADE_DETECTED"')
    [ "$(wc -l <<<"$rule")" -eq 2 ] || { echo "LaunchCondition rows:"; msiinfo export "$release" LaunchCondition; return 1; }
    while IFS= read -r row; do
      grep -qF "$row" docs/windows-installer.md || { echo "not a row docs/windows-installer.md shows: $row"; return 1; }
    done <<<"$rule"
  }
  check "$arch: the LaunchCondition rows for the folder are the ones docs/windows-installer.md shows" rows_shown
  refused_folder() {
    local spelling=$1 name dir status=0
    msiexec "$arch" 1603 /i "C:\\$(basename "$release")" ${spelling:+"INSTALLDIR=$spelling"} || status=1
    # Wine's log holds no launch condition's text: it shows where it stopped.
    [ "$(sed -n 's/^Action start [0-9:]*: \(.*\)\.$/\1/p' "$c/msiexec.log" | tail -n 1)" = LaunchConditions ] ||
      { echo "did not stop at LaunchConditions:"; grep '^Action start' "$c/msiexec.log" | tail -n 5; status=1; }
    while read -r name _; do
      for dir in "$c" "$c/share root" "$c/Existing"; do
        [ ! -e "$dir/$name" ] || { echo "installed: $dir/$name"; status=1; }
      done
    done < <(package_files "$release")
    if [ $status -ne 0 ] && [ -n "$(entries "$arch")" ]; then
      msiexec "$arch" 0 /x "C:\\$(basename "$release")" >/dev/null || true
    fi
    return $status
  }
  # A name ending in a space or a dot is searched as typed and created
  # trimmed: "C:\ " is the root.
  for spelling in 'C:' 'C:\' 'C:\.' 'C:/' 'C:\\' 'C:\x\..' '\\?\C:\' '\\quenlo-server\share' 'C:\Existing' \
    '"C:\Existing "' '"C:\ "' 'C:\Existing.'; do
    check "$arch: INSTALLDIR=$spelling refused (1603) at its launch condition, nothing installed" \
      refused_folder "$spelling"
  done
  # A remembered folder left behind with no product installed (a removal
  # cut short, a registry restored) is not an upgrade's.
  local view=64
  [ "$arch" = x64 ] || view=32
  win "$arch" reg add "$quenlo_key" /v InstallDir /t REG_SZ /d 'C:\Existing\' /f "/reg:$view" >/dev/null
  check "$arch: a remembered folder with no product installed: C:\Existing refused (1603)" \
    refused_folder ''
  win "$arch" reg delete "$quenlo_key" /f "/reg:$view" >/dev/null 2>&1 || true
  nothing_changed() {
    [ ! -e "$(unix_folder "$arch")" ] || { echo "installed: $(unix_folder "$arch")"; return 1; }
    [ "$(ls -A "$c/share root")" = other.txt ] || { echo "share:"; ls -A "$c/share root"; return 1; }
    [ -z "$(ls -A "$c/Existing")" ] || { echo "C:\\Existing:"; ls -A "$c/Existing"; return 1; }
    [ -z "$(entries "$arch")" ] || { echo "entries: $(entries "$arch")"; return 1; }
    [ -z "$(quenlo_key "$arch")" ] || { echo "registry:"; quenlo_key "$arch"; return 1; }
    [ "$(machine_path "$arch")" = "$path_before" ] || { echo "PATH: $(machine_path "$arch")"; echo "before: $path_before"; return 1; }
  }
  check "$arch: after the refused folders: no product, no registry key, PATH as before" nothing_changed
  rm -rf "$c/share root" "$c/Existing" "$prefix/dosdevices/unc"
  echo "$arch: refused folders: $((SECONDS - begun)) s"
}

# set_machine_path ARCH VALUE: as a user's own edit would, keeping the type.
set_machine_path() {
  local type
  type=$(win "$1" reg query "$environment" /v PATH | sed -n 's/^ *PATH *\(REG_[A-Z_]*SZ\) .*/\1/p')
  win "$1" reg add "$environment" /v PATH /t "${type:-REG_EXPAND_SZ}" /d "$2" /f >/dev/null &&
    [ "$(machine_path "$1")" = "$2" ] || { echo "could not set PATH to $2"; return 1; }
}
quenlo_key='HKLM\Software\quenlo'
# The product's registry key in its architecture's view, if it is there.
quenlo_key() {
  local view=64
  [ "$1" = x64 ] || view=32
  win "$1" reg query "$quenlo_key" "/reg:$view" 2>/dev/null | from_oem | sed -n 's/^ \{1,\}\([A-Za-z]*\) *REG_SZ *\(.*\)/\1=\2/p'
}

# The install folder on PATH already, put there by hand.
users_path() {
  local arch=$1 release=$2 path_before=$3 users
  users="$path_before;$(folder "$arch")\\"
  kept() {
    set_machine_path "$arch" "$users" || return 1
    msiexec "$arch" 0 /i "C:\\$(basename "$release")" || return 1
    files_there "$arch" "$release" || return 1
    [ "$(machine_path "$arch")" = "$users" ] || { echo "PATH after install: $(machine_path "$arch")"; return 1; }
    ! quenlo_key "$arch" | grep -q '^PathEntry=' || { echo "claims the entry:"; quenlo_key "$arch"; return 1; }
    msiexec "$arch" 0 /x "C:\\$(basename "$release")" || return 1
    [ ! -e "$(unix_folder "$arch")" ] || { echo "left:"; find "$(unix_folder "$arch")"; return 1; }
    [ "$(machine_path "$arch")" = "$users" ] || { echo "PATH after removal: $(machine_path "$arch")"; echo "want: $users"; return 1; }
  }
  check "$arch: folder on PATH by hand: install adds no entry, uninstall leaves the user's, byte for byte" kept
  set_machine_path "$arch" "$path_before" >/dev/null || true
}

# Installed in a folder of one's choice, upgraded and removed there.
chosen_folder() {
  local arch=$1 release=$2 lower=$3 path_before=$4 version view=64
  [ "$arch" = x64 ] || view=32
  version=${release##*/quenlo-}
  version=${version%-"$arch".msi}
  local chosen='C:\My Tools\quenlo ü' unix
  unix="$(drive_c "$arch")/My Tools/quenlo ü"
  there() {
    files_there "$arch" "$2" "$unix" || return 1
    [ ! -e "$(unix_folder "$arch")" ] || { echo "also in $(unix_folder "$arch"):"; find "$(unix_folder "$arch")"; return 1; }
    [ "$(entries "$arch")" = "$(product_code "$2")|$1|quenlo developers|$chosen\\" ] ||
      { echo "entries:"; entries "$arch"; return 1; }
    [ "$(machine_path "$arch")" = "$chosen\\;$path_before" ] ||
      { echo "PATH: $(machine_path "$arch")"; echo "before: $path_before"; return 1; }
    quenlo_key "$arch" | grep -qxF "InstallDir=$chosen\\" || { echo "registry:"; quenlo_key "$arch"; return 1; }
  }
  installed_there() {
    msiexec "$arch" 0 /i "C:\\$(basename "$lower")" "INSTALLDIR=\"$chosen\"" && there "$older" "$lower"
  }
  check "$arch: $older with INSTALLDIR=$chosen installs there: files, entry, PATH, remembered" installed_there
  upgraded_there() {
    msiexec "$arch" 0 /i "C:\\$(basename "$release")" && there "$version" "$release"
  }
  check "$arch: $version over it stays in $chosen" upgraded_there
  # Wine 8's msiexec /f fails (1605 with the package, 1 with the product
  # code): the same maintenance install through properties.
  repaired_there() {
    rm "$unix/README.md"
    msiexec "$arch" 0 /i "C:\\$(basename "$release")" REINSTALL=ALL REINSTALLMODE=omus &&
      there "$version" "$release"
  }
  check "$arch: a repair puts a deleted file back in $chosen" repaired_there
  removed_there() {
    msiexec "$arch" 0 /x "C:\\$(basename "$release")" || return 1
    [ ! -e "$unix" ] || { echo "left:"; find "$unix"; return 1; }
    [ -z "$(entries "$arch")" ] || { echo "entries left: $(entries "$arch")"; return 1; }
    [ "$(machine_path "$arch")" = "$path_before" ] || { echo "PATH: $(machine_path "$arch")"; echo "before: $path_before"; return 1; }
    ! win "$arch" reg query "$quenlo_key" "/reg:$view" >/dev/null 2>&1 ||
      { echo "registry left:"; win "$arch" reg query "$quenlo_key" "/reg:$view"; return 1; }
  }
  check "$arch: uninstall removes all of $chosen; PATH as before, byte for byte; no registry key" removed_there
}

for arch in ${QUENLO_MSI_ARCHS:-x64 x86}; do
  test_arch "$arch"
done
bash tools/test-msi-explorer.sh "$msi_dir" "$work" || failed=$((failed + 1))
echo "Windows Installer packages: $passed passed, $failed failed ($((SECONDS - started)) s)"
[ "$failed" -eq 0 ]
