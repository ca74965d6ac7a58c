#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/release.sh OUTDIR: builds every release artifact from the committed
# tree into OUTDIR and lists them in OUTDIR/SHA256SUMS:
#   quenlo, libquenlo1, libquenlo-dev .deb for amd64 and arm64,
#   quenlo-VERSION-linux-x86_64.tar.gz, quenlo-VERSION-linux-aarch64.tar.gz,
#   quenlo-VERSION-win32.zip, quenlo-VERSION-win64.zip,
#   quenlo-VERSION-x86.msi, quenlo-VERSION-x64.msi (tools/msi.sh),
#   winget and scoop manifests of the Windows files (tools/manifests.sh;
#   QUENLO_DOWNLOAD_URL names where the files will be published).
# A relative OUTDIR is taken from the folder the command was typed in; it
# must be empty or not yet exist, so that SHA256SUMS and the manifests can
# only ever name this run's files.
# With QUENLO_SIGN_CERT and QUENLO_SIGN_KEY set (see tools/sign.sh) the
# Windows programs are signed before they are packed, and the installers
# once they are made; without them nothing is signed.
# The bytes depend only on the commit and the toolchain: SOURCE_DATE_EPOCH
# is the last commit's time, the clone's path is mapped out of the objects,
# and the archives hold sorted entries with that time and owner 0.
# A tree with uncommitted changes or untracked files is refused, since its
# artifacts would carry the last commit's time and version but other bytes.
# Builds go to build/release-artifacts/, made afresh on each run, without
# tests or benchmarks; build/release.lock keeps a second run from the same
# tree out while one is under way. Needs the toolchains tools/test.sh installs, zip,
# unzip, wixl, msitools and python3-gi with gir1.2-libmsi-1.0.
set -euo pipefail
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: tools/release.sh OUTDIR" >&2; exit 2; }
# OUTDIR as the caller meant it, before the move to the tree.
case $1 in
  /*) outdir=$1 ;;
  *) outdir=$PWD/$1 ;;
esac
# Refused before anything is built: an earlier release's files would be
# taken for this one's.
if [ -e "$outdir" ] || [ -L "$outdir" ]; then
  [ -d "$outdir" ] || { echo "release.sh: OUTDIR $outdir exists and is not a folder" >&2; exit 2; }
  [ -z "$(ls -A "$outdir")" ] ||
    { echo "release.sh: OUTDIR $outdir is not empty; give a new or empty folder" >&2; exit 2; }
fi
cd "$(dirname "$0")/.."
root=$PWD
signing=false
if [ -n "${QUENLO_SIGN_CERT-}${QUENLO_SIGN_KEY-}" ]; then
  [ -n "${QUENLO_SIGN_CERT-}" ] && [ -n "${QUENLO_SIGN_KEY-}" ] ||
    { echo "release.sh: set both QUENLO_SIGN_CERT and QUENLO_SIGN_KEY, or neither" >&2; exit 2; }
  signing=true
fi

if [ -n "$(git status --porcelain)" ]; then
  echo "release.sh: uncommitted changes or untracked files; commit or stash them first:" >&2
  git status --short >&2
  exit 1
fi
# Held until this run ends, by it and every process it starts; a second
# run would otherwise delete the first one's builds under it.
mkdir -p build
exec 9>build/release.lock
flock -n 9 || { echo "release.sh: another release.sh is running in $root (it holds build/release.lock); wait for it to finish" >&2; exit 1; }
mkdir -p "$outdir"
out=$(cd "$outdir" && pwd)

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
jobs=$(nproc)
builds=$root/build/release-artifacts
rm -rf "$builds"
mkdir -p "$builds"
# Objects name their sources relative to the tree, wherever it was cloned.
map="-ffile-prefix-map=$root=."

# quiet LOG COMMAND...: runs COMMAND with its output in LOG, shown on failure.
quiet() {
  local log=$1
  shift
  "$@" >>"$log" 2>&1 || { cat "$log" >&2; echo "release.sh: failed: $*" >&2; exit 1; }
}

# build NAME PRESET: a fresh build of PRESET.
build() {
  local dir=$builds/$1 log=$builds/$1.log
  quiet "$log" cmake --preset "$2" -B "$dir" -DQUENLO_TESTS=OFF -DQUENLO_BENCH=OFF \
    -DQUENLO_WERROR=ON -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map"
  quiet "$log" cmake --build "$dir" -j "$jobs"
}
# pack NAME GENERATORS: CPack's packages of that build.
pack() {
  (cd "$builds/$1" && quiet "$builds/$1.log" cpack -G "$2")
}

# dpkg-deb makes the .deb again from CPack's: the same files and control
# data, but both tars sorted by name, owned by root, with times no later
# than SOURCE_DATE_EPOCH (CPack writes the control members unsorted).
repack_deb() {
  local deb=$1 tree=$builds/repack
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  dpkg-deb --root-owner-group -Zgzip -z9 -b "$tree" "$out/$(basename "$deb")" >/dev/null
}
# CPack's archives keep the files' own times and owners and the directory
# order: unpack them and pack again sorted, dated and owned the same way
# every time.
repack_tgz() {
  local archive=$1 tree=$builds/repack
  rm -rf "$tree" && mkdir "$tree"
  tar -xzf "$archive" -C "$tree"
  tar -C "$tree" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
    --owner=0 --group=0 --numeric-owner -cf - "$(ls "$tree")" | gzip -9n >"$out/$(basename "$archive")"
}
repack_zip() {
  local archive=$1 tree=$builds/repack
  rm -rf "$tree" && mkdir "$tree"
  unzip -q "$archive" -d "$tree"
  find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$out/$(basename "$archive")"
  # -X: no owner or extra time fields; names in the given (sorted) order.
  (cd "$tree" && find . -mindepth 1 | sed 's|^\./||' | sort |
    zip -X -q -@ "$out/$(basename "$archive")")
}

build linux-x86_64 release
# The version this run builds, which every file name and manifest carries.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$builds/linux-x86_64/CMakeCache.txt")
pack linux-x86_64 "DEB;TGZ"
build linux-aarch64 linux-aarch64
pack linux-aarch64 "DEB;TGZ"
build win32 windows-x86
build win64 windows-x64
# Signed in the build tree, so that the zips hold the signed programs
# (install copies them as they are).
if $signing; then
  for name in win32 win64; do
    quiet "$builds/$name.log" bash "$root/tools/sign.sh" \
      "$builds/$name/quenlo.exe" "$builds/$name/quenlo-check.exe"
  done
fi
pack win32 ZIP
pack win64 ZIP

artifacts=()
for deb in "$builds"/linux-*/*.deb; do
  repack_deb "$deb"
  artifacts+=("$(basename "$deb")")
done
for tgz in "$builds"/linux-*/quenlo-*.tar.gz; do
  repack_tgz "$tgz"
  artifacts+=("$(basename "$tgz")")
done
for zip in "$builds"/win*/quenlo-*.zip; do
  repack_zip "$zip"
  artifacts+=("$(basename "$zip")")
done
rm -rf "$builds/repack"

# msi BUILD: the Windows Installer package of a Windows build, into OUTDIR.
msi() {
  local path
  path=$(bash tools/msi.sh "$builds/$1" "$out" 2>"$builds/$1.msi.log") ||
    { cat "$builds/$1.msi.log" >&2; echo "release.sh: failed: tools/msi.sh for $1" >&2; exit 1; }
  artifacts+=("$(basename "$path")")
}
msi win32
msi win64

# The installers this run made, signed once they are made and before
# anything records their sums.
if $signing; then
  for name in "${artifacts[@]}"; do
    case $name in
      *.msi) quiet "$builds/sign-msi.log" bash "$root/tools/sign.sh" "$out/$name" ;;
    esac
  done
fi

# Manifests for winget and scoop, from the Windows files as they now are.
manifests() {
  local names
  names=$(bash tools/manifests.sh "$out" "$version" 2>"$builds/manifests.log") ||
    { cat "$builds/manifests.log" >&2; echo "release.sh: failed: tools/manifests.sh" >&2; exit 1; }
  mapfile -t -O "${#artifacts[@]}" artifacts <<<"$names"
}
manifests

(cd "$out" && printf '%s\n' "${artifacts[@]}" | sort | xargs sha256sum >SHA256SUMS)
cat "$out/SHA256SUMS"
