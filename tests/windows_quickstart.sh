#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The batch files of the Windows quick start do what it says they do, run
# as printed by Wine's cmd, with the built programs found through the PATH;
# its layout keeps to 76 columns, and the closing warnings it shows are the
# ones quenlo-check prints, each on its own line:
#   windows_quickstart.sh QUICKSTART.txt BINDIR EMULATOR...
set -euo pipefail
guide=$1
bin=$2
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Wine's Z: drive is the Unix root.
export WINEPATH="Z:${bin//\//\\}"

# block N: the Nth example starting with "@echo off", to its blank line,
# CR LF kept.
block() {
  awk -v n="$1" '/^  @echo off\r$/ { seen++ } seen == n { if ($0 == "\r") exit; print substr($0, 3) }' "$guide"
}
block 1 >"$dir/check.bat"
block 2 >"$dir/seal.bat"
sed -n 's/^  batch file:  //p' "$guide" >"$dir/loop.bat"
for bat in check seal loop; do
  [ -s "$dir/$bat.bat" ] || { echo "FAIL: no $bat example in $guide"; exit 1; }
done

failed=0
# run WANT-CODE WANT-TEXT COMMAND...: cmd /c COMMAND in $dir/work exits
# with WANT-CODE and prints a line holding WANT-TEXT. Standard input is
# empty, so a program waiting for Enter cannot hang the test.
run() {
  local want=$1 text=$2 code=0 out
  shift 2
  out=$(cd "$dir/work" && timeout 120 "${emulator[@]}" cmd /c "$@" </dev/null 2>&1) || code=$?
  out=${out//$'\r'/}
  if [ "$code" -ne "$want" ] || ! grep -q -F -- "$text" <<<"$out"; then
    echo "FAIL: cmd /c $*: exit $code (want $want), output:"
    printf '%s\n' "$out" | sed 's/^/  /'
    failed=1
  else
    echo "ok   cmd /c $*: exit $code, '$text'"
  fi
}
emulator=("$@")
trailer() { tail -c 4 "$dir/work/$1" | od -An -tx1 | tr -d ' \n'; }

mkdir "$dir/work"
cp "$dir"/*.bat "$dir/work/"
printf 123456789 >"$dir/work/a.dat"
printf 'second file' >"$dir/work/b.dat"
# The loop seals each .dat once.
run 0 "" loop.bat
[ "$(trailer a.dat)" = fc891918 ] && [ "$(stat -c %s "$dir/work/b.dat")" -eq 15 ] ||
  { echo "FAIL: the loop did not seal each file once: a.dat ends $(trailer a.dat)"; failed=1; }
run 0 "All files are intact." check.bat
# One changed byte: damaged, and failed.txt names it.
printf 'S' | dd of="$dir/work/b.dat" bs=1 seek=0 conv=notrunc status=none
run 1 "Some files are damaged, see failed.txt" check.bat
grep -q -F $'b.dat: FAILED (stored 0x' "$dir/work/failed.txt" ||
  { echo "FAIL: failed.txt: $(cat "$dir/work/failed.txt")"; failed=1; }
# No .dat file at all: the pattern is reported unreadable, which wins.
rm "$dir/work"/*.dat
run 2 "Some files could not be read, see failed.txt" check.bat

# The sealing batch file refuses to start quenlo without an argument.
run 2 "usage: seal FILE" seal.bat
printf 'x' >"$dir/work/c.dat"
run 0 "" seal.bat c.dat
[ "$(stat -c %s "$dir/work/c.dat")" -eq 5 ] || { echo "FAIL: seal.bat c.dat did not seal it"; failed=1; }
run 1 "Cannot open" seal.bat missing.dat
# Without a file, with input from NUL, quenlo shows the notice and exits 0
# at once.
run 0 "Hianyzo parameter." "quenlo < nul"

# The layout, as Notepad and an 80-column console show it: no line wider
# than 76 columns, so no example runs into the text after it.
wide=$(tr -d '\r' <"$guide" | awk 'length($0) > 76 { print "  " FNR ": " $0 }')
if [ -n "$wide" ]; then
  echo "FAIL: lines wider than 76 columns:"
  printf '%s\n' "$wide"
  failed=1
else
  echo "ok   no line wider than 76 columns"
fi
# The closing warnings shown are the program's own lines, each alone on its
# line and followed by a blank one: two files too short, one missing.
printf ab >"$dir/work/short1.dat"
printf cd >"$dir/work/short2.dat"
shown=$(tr -d '\r' <"$guide" | sed -n 's/^  \(quenlo-check: WARNING: .*\)$/\1/p')
printed=$(cd "$dir/work" && "${emulator[@]}" cmd /c "quenlo-check short1.dat gone.dat short2.dat" \
  </dev/null 2>&1 | tr -d '\r' | grep '^quenlo-check: WARNING: ') || true
after=$(tr -d '\r' <"$guide" | awk 'prev ~ /^  quenlo-check: WARNING: / && $0 !~ /^  quenlo-check: WARNING: / { print "[" $0 "]" } { prev = $0 }')
if [ "$shown" != "$printed" ] || [ "$after" != "[]" ]; then
  echo "FAIL: the guide's closing warnings, then the line after them:"
  printf '%s\n' "$shown" "$after" | sed 's/^/  /'
  echo "  quenlo-check printed:"
  printf '%s\n' "$printed" | sed 's/^/  /'
  failed=1
else
  echo "ok   the closing warnings shown are the ones quenlo-check prints"
fi
exit $failed
