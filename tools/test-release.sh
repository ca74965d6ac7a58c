#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Release artifacts are reproducible and hold what they should: clones this
# repository's HEAD twice, into folders of different names and depths, runs
# tools/release.sh in each, one after the other, and compares the two
# outputs byte for byte (naming the member that differs, if one does). Then
# checks the first output: SHA256SUMS, no path of either clone in any file,
# fixed times and owners and sorted entries in every archive, the files
# each package and archive holds, their architectures, and lintian; the
# winget and scoop manifests against the files (tools/test-manifests.py);
# the MSIs installed, upgraded, refused and removed under Wine
# (tools/test-msi.sh, with the first clone's Windows builds). Both runs are
# given a relative OUTDIR from a folder outside the clones. While the first
# runs, a second run in the same clone must be refused at once; an OUTDIR
# that holds a file, before anything is built. Last,
# tools/test-sign.sh releases the first clone again, signed.
# Needs what tools/release.sh needs, plus lintian, file, qemu-user, Wine,
# yamllint, python3-yaml, python3-jsonschema, and for signing openssl,
# osslsigncode and wixl.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== release artifacts, built twice"
export TZ=UTC
source_dir=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. tools/checks.sh

commit=$(git rev-parse HEAD)
first=$work/a/quenlo
second=$work/second-clone/of/quenlo
# release CLONE OUT: OUT is relative to $work, where the command is typed.
release() {
  local clone=$1 out=$2
  git clone -q --no-checkout "$source_dir" "$clone" &&
    git -C "$clone" checkout -q "$commit" &&
    (cd "$work" && bash "$clone/tools/release.sh" "$out") >"$work/$out.log" 2>&1 ||
    { cat "$work/$out.log"; return 1; }
}
start=$SECONDS
release "$first" out1 &
first_run=$!

# A second run in the same tree while the first builds is refused at once,
# and leaves the first to finish.
second_run_refused() {
  local waited=0 status=0
  until [ -d "$first/build/release-artifacts" ]; do
    [ $waited -lt 120 ] || { echo "the first run made no build/release-artifacts in 120 s"; return 1; }
    sleep 1
    waited=$((waited + 1))
  done
  (cd "$work" && timeout 30 bash "$first/tools/release.sh" busy) >"$work/busy.log" 2>&1 || status=$?
  [ $status -eq 1 ] && grep -q 'another release.sh is running' "$work/busy.log" ||
    { echo "exit $status:"; cat "$work/busy.log"; return 1; }
  [ ! -e "$work/busy" ] || { echo "the refused run made its OUTDIR"; return 1; }
}
check "a second release.sh in the same tree is refused while the first runs" second_run_refused
wait "$first_run" || { echo "FAIL release.sh in the first clone"; exit 1; }
sleep 3
release "$second" out2 || { echo "FAIL release.sh in the second clone"; exit 1; }
echo "two release runs: $((SECONDS - start)) s"

# An OUTDIR that holds anything (an earlier release's file, or a file in
# place of the folder) is refused before any build starts.
outdir_refused() {
  local case=$1 status=0
  rm -rf "$work/old"
  case $case in
    earlier) mkdir "$work/old" && cp "$work/out1/quenlo-$version-x64.msi" "$work/old/quenlo-0.9.0-x64.msi" ;;
    file) printf 'not a folder\n' >"$work/old" ;;
  esac
  local before
  before=$(cd "$work" && find old | sort && cat old 2>/dev/null | md5sum)
  touch "$work/marker"
  (cd "$work" && timeout 30 bash "$first/tools/release.sh" old) >"$work/old.log" 2>&1 || status=$?
  [ $status -eq 2 ] && grep -q -e 'is not empty' -e 'is not a folder' "$work/old.log" ||
    { echo "exit $status:"; cat "$work/old.log"; return 1; }
  [ "$(cd "$work" && find old | sort && cat old 2>/dev/null | md5sum)" = "$before" ] ||
    { echo "OUTDIR changed"; return 1; }
  [ -z "$(find "$first/build/release-artifacts" -newer "$work/marker" | head -n 3)" ] ||
    { echo "the refused run touched build/release-artifacts"; return 1; }
}
out=$work/out1
epoch=$(git log -1 --format=%ct "$commit")
version=$(sed -n 's/^project(quenlo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}
check "release.sh refuses an OUTDIR holding an earlier release's file, before building" \
  outdir_refused earlier
check "release.sh refuses an OUTDIR that is a file, before building" outdir_refused file

# A relative OUTDIR is taken from the folder the command was typed in, and
# the clones are left as they were.
relative_outdir() {
  local status=0 clone
  for clone in "$first" "$second"; do
    [ -z "$(git -C "$clone" status --porcelain)" ] ||
      { echo "${clone#"$work/"} changed:"; git -C "$clone" status --short; status=1; }
  done
  [ -s "$work/out1/SHA256SUMS" ] && [ -s "$work/out2/SHA256SUMS" ] ||
    { echo "no SHA256SUMS in $work/out1 and out2"; status=1; }
  return $status
}
check "release.sh out1 typed outside the clones writes there, not into the clone" relative_outdir

# --- Reproducible --------------------------------------------------------
# unpack ARTIFACT DIR: every file of a package or archive under DIR; a .deb
# also gets its ar members and control files beside the data.
unpack() {
  local artifact=$1 dir=$2
  mkdir -p "$dir"
  case $artifact in
    *.deb)
      (cd "$dir" && ar x "$artifact" && mkdir data control &&
        tar -xf data.tar.* -C data && tar -xf control.tar.* -C control) ;;
    *.tar.gz) tar -xzf "$artifact" -C "$dir" ;;
    *.zip) unzip -q "$artifact" -d "$dir" ;;
  esac
}
# listing ARTIFACT: entries with modes, owners and times, in stored order.
listing() {
  case $1 in
    *.deb) ar tv "$1"
      dpkg-deb --ctrl-tarfile "$1" | tar -tv --full-time --numeric-owner
      dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --numeric-owner ;;
    *.tar.gz) tar -tvzf "$1" --full-time --numeric-owner ;;
    *.zip) unzip -Z -T "$1" ;;
  esac
}
same_bytes() {
  local name=$1
  cmp -s "$work/out1/$name" "$work/out2/$name" && return 0
  echo "$name differs"
  diff <(listing "$work/out1/$name") <(listing "$work/out2/$name") | head -n 20 || true
  unpack "$work/out1/$name" "$work/diff1/$name"
  unpack "$work/out2/$name" "$work/diff2/$name"
  diff -rq "$work/diff1/$name" "$work/diff2/$name" | head -n 20 || true
  return 1
}
reproducible() {
  cmp "$work/out1/SHA256SUMS" "$work/out2/SHA256SUMS" ||
    diff "$work/out1/SHA256SUMS" "$work/out2/SHA256SUMS"
  local status=0 name
  for name in $(cd "$work/out1" && ls); do
    same_bytes "$name" || status=1
  done
  [ "$(cd "$work/out1" && ls)" = "$(cd "$work/out2" && ls)" ] || { echo "different file sets"; status=1; }
  return $status
}
check "two clones in different folders give the same bytes" reproducible

# --- What was made -------------------------------------------------------
debs=()
for arch in amd64 arm64; do
  debs+=("quenlo_${version}_$arch.deb" "libquenlo${major}_${version}_$arch.deb"
    "libquenlo-dev_${version}_$arch.deb")
done
tgzs=("quenlo-$version-linux-x86_64.tar.gz" "quenlo-$version-linux-aarch64.tar.gz")
zips=("quenlo-$version-win32.zip" "quenlo-$version-win64.zip")
msis=("quenlo-$version-x86.msi" "quenlo-$version-x64.msi")
manifests=(quenlo.quenlo.yaml quenlo.quenlo.locale.en-US.yaml quenlo.quenlo.installer.yaml quenlo.json)
artifact_set() {
  local expected actual
  expected=$(printf '%s\n' "${debs[@]}" "${tgzs[@]}" "${zips[@]}" "${msis[@]}" "${manifests[@]}" \
    SHA256SUMS | sort)
  actual=$(cd "$out" && ls | sort)
  [ "$expected" = "$actual" ] || { diff <(echo "$expected") <(echo "$actual"); return 1; }
  (cd "$out" && sha256sum -c --strict SHA256SUMS) || return 1
  # Relative names, one line per artifact.
  [ "$(grep -c -E '^[0-9a-f]{64}  [^/ ]+$' "$out/SHA256SUMS")" -eq 16 ]
}
check "sixteen artifacts, and sha256sum -c SHA256SUMS passes in OUTDIR" artifact_set

for name in "${debs[@]}" "${tgzs[@]}" "${zips[@]}"; do
  unpack "$out/$name" "$work/x/$name"
done

no_clone_path() {
  local status=0 file count clone
  while IFS= read -r -d '' file; do
    for clone in "$first" "$second" "$work"; do
      count=$(grep -c -a -F "$clone" "$file" || true)
      [ "$count" -eq 0 ] || { echo "${file#"$work/x/"}: $count lines with $clone"; status=1; }
    done
  done < <(find "$work/x" -type f -print0)
  return $status
}
check "no path of either clone in any file" no_clone_path

# Every archive's entries (a .deb's two tars and its ar members too) in
# sorted order, dated at the last commit and owned by 0:0. dpkg-deb puts
# symbolic links after the other entries, each group sorted.
sorted() {
  LC_ALL=C sort -c <<<"$1" || { echo "$2: entries not sorted"; return 1; }
}
# tar_fixed WHAT [links-last]: checks the tar on standard input.
tar_fixed() {
  local entries names
  entries=$(tar -tv --full-time --numeric-owner)
  if [ "${2-}" = links-last ]; then
    names=$(awk '{print (substr($1, 1, 1) == "l" ? 1 : 0) " " $6}' <<<"$entries")
  else
    names=$(awk '{print $6}' <<<"$entries")
  fi
  sorted "$names" "$1" || return 1
  awk -v when="$(date -u -d "@$epoch" '+%F %T')" -v what="$1" '
    $2 != "0/0" { print what ": " $6 " owned by " $2; bad = 1 }
    $4 " " $5 != when { print what ": " $6 " dated " $4 " " $5; bad = 1 }
    END { exit bad }' <<<"$entries"
}
archives_fixed() {
  local name
  for name in "${debs[@]}"; do
    dpkg-deb --fsys-tarfile "$out/$name" | tar_fixed "$name data" links-last || return 1
    dpkg-deb --ctrl-tarfile "$out/$name" | tar_fixed "$name control" links-last || return 1
    [ "$(ar tv "$out/$name" | awk '{print $2}' | sort -u)" = 0/0 ] || { echo "$name: ar owners"; return 1; }
    [ "$(TZ=UTC ar tv "$out/$name" | awk '{print $4, $5, $6, $7}' | sort -u)" = \
      "$(TZ=UTC date -d "@$epoch" '+%b %e %H:%M %Y' | tr -s ' ')" ] || { echo "$name: ar dates"; return 1; }
  done
  for name in "${tgzs[@]}"; do
    gzip -dc "$out/$name" | tar_fixed "$name" || return 1
  done
  # zip keeps local time in 2-second steps, without owners (-X).
  local times
  for name in "${zips[@]}"; do
    sorted "$(unzip -Z1 "$out/$name")" "$name" || return 1
    times=$(unzip -Z -T "$out/$name" | awk '$1 ~ /^[-dl][-r]/ {print $7}' | sort -u)
    [ "$(wc -l <<<"$times")" -eq 1 ] || { echo "$name: times $times"; return 1; }
    local when
    when=$(TZ=UTC date -d "${times:0:8} ${times:9:2}:${times:11:2}:${times:13:2}" +%s)
    [ $((when - epoch)) -ge -2 ] && [ $((when - epoch)) -le 2 ] ||
      { echo "$name: dated $times, the commit $epoch"; return 1; }
    local extra
    extra=$(unzip -Z -v "$out/$name" | grep 'length of extra field' | sort -u)
    [ "$(awk '{print $(NF - 1)}' <<<"$extra")" = 0 ] ||
      { echo "$name: extra fields (owner, times): $extra"; return 1; }
  done
  return 0
}
check "archives: sorted entries, the commit's time, owner 0" archives_fixed

# has ROOT FILE...: each FILE under ROOT.
has() {
  local root=$1 missing=0
  shift
  for file in "$@"; do
    [ -e "$root/$file" ] || { echo "missing: ${root#"$work/x/"}/$file"; missing=1; }
  done
  return $missing
}
# is_arch FILE PATTERN: what file(1) says of FILE matches PATTERN.
is_arch() {
  local what
  what=$(LC_ALL=C file -b "$1")
  grep -q -E "$2" <<<"$what" || { echo "${1#"$work/x/"}: $what"; return 1; }
}
elf_pattern() { case $1 in x86_64) echo 'ELF 64-bit LSB .*x86-64' ;; aarch64) echo 'ELF 64-bit LSB .*ARM aarch64' ;; esac; }

tarball() {
  local machine=$1 triplet=$1-linux-gnu
  local root=$work/x/quenlo-$version-linux-$machine.tar.gz/quenlo-$version-linux-$machine
  has "$root" bin/quenlo bin/quenlo-check include/quenlo/crc.h include/quenlo/crc32.h \
    include/quenlo/verify.h include/quenlo/version.h "lib/$triplet/cmake/quenlo/QuenloSeal.cmake" \
    "lib/$triplet/libquenlo.so.$version" "lib/$triplet/libquenlo.so.$major" \
    "lib/$triplet/libquenlo.a" "lib/$triplet/pkgconfig/quenlo.pc" share/man/man1/quenlo.1.gz \
    share/man/man1/quenlo-check.1.gz share/man/man3/quenlo_crc32.3.gz share/doc/quenlo/README.md \
    share/doc/libquenlo-dev/firmware.md || return 1
  python3 tools/check-links.py "$root"/share/doc/quenlo/*.md "$root"/share/doc/libquenlo-dev/*.md || return 1
  is_arch "$root/bin/quenlo" "$(elf_pattern "$machine")" &&
    is_arch "$root/bin/quenlo-check" "$(elf_pattern "$machine")" &&
    is_arch "$root/lib/$triplet/libquenlo.so.$version" "$(elf_pattern "$machine")"
}
check "x86_64 tarball: programs, library, headers, manual pages, README's links" tarball x86_64
check "aarch64 tarball: programs, library, headers, manual pages, README's links" tarball aarch64

# The packaged programs seal the check string; aarch64 through qemu-user.
seal() {
  local machine=$1 run=()
  local bin=$work/x/quenlo-$version-linux-$machine.tar.gz/quenlo-$version-linux-$machine/bin
  [ "$machine" = x86_64 ] || run=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
  printf 123456789 >"$work/seal-$machine"
  "${run[@]}" "$bin/quenlo" "$work/seal-$machine" || return 1
  [ "$(tail -c 4 "$work/seal-$machine" | od -An -tx1 | tr -d ' \n')" = fc891918 ] ||
    { echo "wrong trailer"; return 1; }
  "${run[@]}" "$bin/quenlo-check" "$work/seal-$machine"
}
check "x86_64 tarball: quenlo seals, quenlo-check checks" seal x86_64
check "aarch64 tarball under qemu-user: quenlo seals, quenlo-check checks" seal aarch64

windows_zip() {
  local target=$1 pattern=$2 objdump=$3
  local root=$work/x/quenlo-$version-$target.zip/quenlo-$version-$target
  has "$root" bin/quenlo.exe bin/quenlo-check.exe README.md LICENSE errors.md lib/libquenlo.a \
    include/quenlo/crc32.h include/quenlo/verify.h lib/cmake/quenlo/QuenloSeal.cmake firmware.md || return 1
  python3 tools/check-links.py "$root"/*.md || return 1
  local exe
  for exe in quenlo.exe quenlo-check.exe; do
    is_arch "$root/bin/$exe" "$pattern" || return 1
    # No link time: the PE header's time stamp is 0.
    local stamp
    stamp=$("$objdump" -p "$root/bin/$exe" | grep '^Time/Date')
    grep -q -E '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$stamp" ||
      { echo "$exe: $stamp"; return 1; }
  done
}
check "win32 zip: 32-bit console programs without a time stamp, README's links" windows_zip win32 \
  'PE32 executable \(console\) Intel 80386' i686-w64-mingw32-objdump
check "win64 zip: x64 console programs without a time stamp, README's links" windows_zip win64 \
  'PE32\+ executable \(console\) x86-64' x86_64-w64-mingw32-objdump

# The Windows reader's documents: plain ASCII (no overstrikes or escapes
# from groff) with CR LF ends on every line, the version filled in, and the
# manual pages' sections all there.
windows_docs() {
  local target=$1 status=0 file
  local root=$work/x/quenlo-$version-$target.zip/quenlo-$version-$target
  has "$root" QUICKSTART.txt quenlo.txt quenlo-check.txt || return 1
  for file in QUICKSTART.txt quenlo.txt quenlo-check.txt; do
    LC_ALL=C grep -q -P '[^\x09\x0D\x20-\x7E]' "$root/$file" &&
      { echo "$file: bytes other than printable ASCII and CR:"; LC_ALL=C grep -n -P '[^\x09\x0D\x20-\x7E]' "$root/$file" | head -3 | cat -A; status=1; }
    grep -q -v $'\r$' "$root/$file" && { echo "$file: a line without CR LF"; status=1; }
    [ "$(tail -c 2 "$root/$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] || { echo "$file: no CR LF at the end"; status=1; }
  done
  grep -q -F "quenlo-$version-$target.zip" "$root/QUICKSTART.txt" || { echo "QUICKSTART.txt: no quenlo-$version-$target.zip"; status=1; }
  ! grep -n '@[A-Z_]*@' "$root/QUICKSTART.txt" || status=1
  local page section
  for page in quenlo quenlo-check; do
    for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' WINDOWS 'SEE ALSO'; do
      grep -q -x "$section"$'\r' "$root/$page.txt" || { echo "$page.txt: no section $section"; status=1; }
    done
    ! grep -n -E '^\.[A-Z]{1,2}( |\r)|\\f[BIRP]' "$root/$page.txt" || { echo "$page.txt: roff left in"; status=1; }
  done
  grep -q -F 'Hianyzo parameter.' "$root/quenlo.txt" || { echo "quenlo.txt: no notice"; status=1; }
  return $status
}
check "win32 zip: quick start and manual pages as ASCII text with CR LF" windows_docs win32
check "win64 zip: quick start and manual pages as ASCII text with CR LF" windows_docs win64

# The hardening of every program and shared library shipped, packages and
# archives alike (tools/check-hardening.sh, for each of them).
hardened() {
  local files=() dir
  for dir in "$work"/x/*.deb/data "$work"/x/*.tar.gz/*/ "$work"/x/*.zip/*/; do
    mapfile -t -O "${#files[@]}" files < <(find "$dir" -type f \( -path '*/bin/*' -o -name 'libquenlo.so.*' \) | sort)
  done
  # amd64 and arm64: 2 .deb and a tarball with 2 programs and a library
  # each; 2 programs in each zip.
  [ "${#files[@]}" -eq 16 ] || { printf '%s\n' "${files[@]}"; echo "${#files[@]} files, not 16"; return 1; }
  bash "$source_dir/tools/check-hardening.sh" "${files[@]}"
}
check "hardened programs and libraries in every package and archive" hardened

# Architecture field, multiarch directory and ELF machine of each .deb.
packages() {
  local arch=$1 machine=$2 triplet=$2-linux-gnu name
  for name in "quenlo_${version}_$arch.deb" "libquenlo${major}_${version}_$arch.deb" \
      "libquenlo-dev_${version}_$arch.deb"; do
    [ "$(dpkg-deb -f "$out/$name" Architecture)" = "$arch" ] || { echo "$name: not $arch"; return 1; }
    local libs
    libs=$(cd "$work/x/$name/data" && find usr/lib -mindepth 1 -maxdepth 1 2>/dev/null)
    [ -z "$libs" ] || [ "$libs" = "usr/lib/$triplet" ] || { echo "$name: $libs"; return 1; }
  done
  has "$work/x/libquenlo-dev_${version}_$arch.deb/data/usr" include/quenlo/verify.h \
    "lib/$triplet/cmake/quenlo/QuenloSeal.cmake" || return 1
  local data=$work/x/libquenlo${major}_${version}_$arch.deb/data
  is_arch "$data/usr/lib/$triplet/libquenlo.so.$version" "$(elf_pattern "$machine")" || return 1
  data=$work/x/quenlo_${version}_$arch.deb/data
  is_arch "$data/usr/bin/quenlo" "$(elf_pattern "$machine")" || return 1
  local depends
  depends=$(dpkg-deb -f "$out/quenlo_${version}_$arch.deb" Depends)
  grep -q -E '(^|, )libc6( |,|$)' <<<"$depends" || { echo "quenlo $arch depends on: $depends"; return 1; }
  ! grep -q -e : -e -cross <<<"$depends" || { echo "quenlo $arch depends on: $depends"; return 1; }
}
check "amd64 packages: architecture, x86_64-linux-gnu, the seal component" packages amd64 x86_64
check "arm64 packages: architecture, aarch64-linux-gnu, dependencies, the seal component" packages arm64 aarch64

# The MSIs' summary information carries the commit's time, not the clock's;
# the programs' file versions are in the File table, for Windows
# Installer's versioning rules, and no file hash stands in for them.
msi_tables() {
  local name when file
  when=$(date -u -d "@$epoch" '+%a %b %e %H:%M:%S %Y')
  for name in "${msis[@]}"; do
    [ "$(msiinfo suminfo "$out/$name" | sed -n 's/^\(Created\|Last saved\): //p' | sort -u)" = "$when" ] ||
      { echo "$name:"; msiinfo suminfo "$out/$name"; echo "want $when"; return 1; }
    for file in quenlo.exe quenlo-check.exe; do
      [ "$(msiinfo export "$out/$name" File | awk -F '\t' -v f="$file" '$3 == f {print $5}')" = "$version.0" ] ||
        { echo "$name: $file"; msiinfo export "$out/$name" File; return 1; }
    done
    ! msiinfo export "$out/$name" MsiFileHash | grep -q -P '^quenlo(_check)?\.exe\t' ||
      { echo "$name: hashes"; msiinfo export "$out/$name" MsiFileHash; return 1; }
  done
}
check "MSIs: the commit's time, the programs' versions in the File table" msi_tables

lintian_clean() {
  (cd "$out" && lintian --no-override --fail-on error,warning "${debs[@]}" 2>&1) |
    grep -v 'running with root privileges'
  return "${PIPESTATUS[0]}"
}
check "lintian: no error or warning on the amd64 and arm64 packages" lintian_clean

check "winget and scoop manifests match the files and the formats" \
  /usr/bin/python3 tools/test-manifests.py "$out"

echo "release: $passed passed, $failed failed ($((SECONDS - start)) s)"
status=0
[ "$failed" -eq 0 ] || status=1
# Under Wine, with the packages just made and the builds they came from
# (before test-sign.sh builds the first clone again).
bash tools/test-msi.sh "$out" "$first/build/release-artifacts/win32" \
  "$first/build/release-artifacts/win64" || status=1
bash tools/test-sign.sh "$first" "$out" || status=1
exit "$status"
