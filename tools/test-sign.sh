#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/test-sign.sh CLONE UNSIGNED: Authenticode signing of a release.
# CLONE is a clean clone, UNSIGNED the output of tools/release.sh run
# there without signing (tools/test-release.sh passes both). Makes a
# throw-away root CA, an intermediate CA and a code-signing certificate,
# runs the release again in CLONE with them, and checks offline, with only
# the root trusted: every program and installer verifies; signing changed
# nothing else; the same inputs signed again give the same bytes; a
# changed byte or another root fails verification. A tiny installer made
# with wixl is signed too, so that installer signing is tested whether or
# not the release makes installers. No key or certificate outlives the run.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: tools/test-sign.sh CLONE UNSIGNED-OUTDIR" >&2; exit 2; }
clone=$(cd "$1" && pwd)
unsigned=$(cd "$2" && pwd)
cd "$(dirname "$0")/.."
echo "== signed release"
export TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. tools/checks.sh
start=$SECONDS

# --- A throw-away PKI: root, intermediate, signer; RSA, as signatures that
# repeat need (ECDSA signatures are random).
pki=$work/pki
mkdir -p "$pki"
(
  cd "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.crt -days 2 \
    -subj "/CN=quenlo test root" -addext basicConstraints=critical,CA:true \
    -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.crt -days 2 \
    -subj "/CN=quenlo test root" -addext basicConstraints=critical,CA:true \
    -addext keyUsage=critical,keyCertSign,cRLSign
  printf 'basicConstraints=critical,CA:true,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n' >ca.ext
  openssl req -newkey rsa:2048 -nodes -keyout mid.key -out mid.csr -subj "/CN=quenlo test intermediate"
  openssl x509 -req -in mid.csr -CA root.crt -CAkey root.key -CAcreateserial -days 2 \
    -extfile ca.ext -out mid.crt
  printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >sign.ext
  openssl req -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr -subj "/CN=quenlo test signer"
  openssl x509 -req -in sign.csr -CA mid.crt -CAkey mid.key -CAcreateserial -days 2 \
    -extfile sign.ext -out sign.crt
) >"$work/pki.log" 2>&1 || { cat "$work/pki.log"; exit 1; }
export QUENLO_SIGN_CERT=$pki/sign.crt QUENLO_SIGN_KEY=$pki/sign.key QUENLO_SIGN_CHAIN=$pki/mid.crt

epoch=$(git -C "$clone" log -1 --format=%ct)
version=$(sed -n 's/^project(quenlo VERSION \([0-9.]*\).*/\1/p' "$clone/CMakeLists.txt")

# The release, signed, with its OUTDIR given relative to another folder.
mkdir -p "$work/typed-here"
(cd "$work/typed-here" && bash "$clone/tools/release.sh" ../signed) >"$work/release.log" 2>&1 ||
  { cat "$work/release.log"; echo "FAIL the signed release"; exit 1; }
signed=$work/signed
echo "signed release run: $((SECONDS - start)) s"

# verifies FILE [CA]: a good signature, chained to CA (the test root).
verifies() {
  osslsigncode verify -in "$1" -CAfile "${2:-$pki/root.crt}" >"$work/verify.log" 2>&1 ||
    { tail -n 5 "$work/verify.log"; return 1; }
}
# refused FILE [CA]: verification fails.
refused() {
  ! osslsigncode verify -in "$1" -CAfile "${2:-$pki/root.crt}" >/dev/null 2>&1 ||
    { echo "${1#"$work/"} verified"; return 1; }
}
# attached SIGNED UNSIGNED: UNSIGNED with SIGNED's signature is SIGNED.
attached() {
  rm -f "$work/sig.p7" "$work/attached"
  osslsigncode extract-signature -in "$1" -out "$work/sig.p7" >/dev/null 2>&1 &&
    osslsigncode attach-signature -sigin "$work/sig.p7" -CAfile "$pki/root.crt" -in "$2" \
      -out "$work/attached" >/dev/null 2>&1 &&
    cmp -s "$work/attached" "$1"
}
# flipped FILE TEXT: a copy of FILE with one byte of TEXT changed.
flipped() {
  local offset
  offset=$(grep -obUaF "$2" "$1" | head -n 1 | cut -d: -f1)
  [ -n "$offset" ] || { echo "no '$2' in $1" >&2; return 1; }
  cp "$1" "$1.flipped"
  printf '#' | dd of="$1.flipped" bs=1 seek="$offset" conv=notrunc status=none
  echo "$1.flipped"
}

# --- What signing changed ----------------------------------------------
zips=("quenlo-$version-win32.zip" "quenlo-$version-win64.zip")
only_windows_changed() {
  local status=0 name
  [ "$(cd "$signed" && ls)" = "$(cd "$unsigned" && ls)" ] || { echo "other files"; return 1; }
  for name in $(cd "$unsigned" && ls); do
    case $name in
      *.zip | *.msi | SHA256SUMS | quenlo.quenlo*.yaml | quenlo.json) ;;
      *) cmp -s "$signed/$name" "$unsigned/$name" || { echo "$name changed"; status=1; } ;;
    esac
  done
  (cd "$signed" && sha256sum -c --strict --quiet SHA256SUMS) || status=1
  return $status
}
check "signing changes no Linux artifact; SHA256SUMS holds the signed files" only_windows_changed

for name in "${zips[@]}"; do
  mkdir -p "$work/x/signed/$name" "$work/x/unsigned/$name"
  unzip -q "$signed/$name" -d "$work/x/signed/$name"
  unzip -q "$unsigned/$name" -d "$work/x/unsigned/$name"
done
# The programs, relative to the unpacked zips.
programs() {
  local target
  for target in win32 win64; do
    echo "quenlo-$version-$target.zip/quenlo-$version-$target/bin/quenlo.exe"
    echo "quenlo-$version-$target.zip/quenlo-$version-$target/bin/quenlo-check.exe"
  done
}

# Each program verifies through the intermediate the signature carries,
# signed at SOURCE_DATE_EPOCH, and is the unsigned release's program with
# that signature attached, byte for byte (how docs/signing.md has a reader
# check a signed download against a build of their own); the unsigned
# ones carry none.
programs_signed() {
  local status=0 exe when
  when=$(date -u -d "@$epoch" '+%b %e %H:%M:%S %Y GMT')
  for exe in $(programs); do
    verifies "$work/x/signed/$exe" || { echo "$exe does not verify"; status=1; continue; }
    grep -q -F "Signing time: $when" "$work/verify.log" ||
      { echo "$exe: $(grep 'Signing time' "$work/verify.log")"; status=1; }
    attached "$work/x/signed/$exe" "$work/x/unsigned/$exe" || { echo "$exe: more than a signature differs"; status=1; }
    refused "$work/x/unsigned/$exe" || status=1
  done
  diff -r -q -x '*.exe' "$work/x/signed" "$work/x/unsigned" || status=1
  return $status
}
check "zips: each program signed, chained to the root, at the commit's time; nothing else changed" programs_signed

# The same program, key and time give the same bytes: the unsigned
# release's programs signed here equal the signed release's.
same_again() {
  local status=0 exe
  for exe in $(programs); do
    cp "$work/x/unsigned/$exe" "$work/again.exe"
    SOURCE_DATE_EPOCH=$epoch bash tools/sign.sh "$work/again.exe" || return 1
    cmp "$work/again.exe" "$work/x/signed/$exe" || { echo "$exe signed again differs"; status=1; }
  done
  return $status
}
check "signing the same program again gives the same bytes" same_again

tampered() {
  local exe copy
  exe=$work/x/signed/$(programs | head -n 1)
  verifies "$exe" || return 1
  copy=$(flipped "$exe" "Hianyzo parameter.") || return 1
  refused "$copy" || return 1
  refused "$exe" "$pki/other.crt"
}
check "a changed byte, or another root of the same name, fails verification" tampered

# --- Installers ----------------------------------------------------------
release_installers() {
  local msi copy status=0
  for msi in "$signed"/*.msi; do
    [ -e "$msi" ] || continue
    verifies "$msi" || { echo "$(basename "$msi") does not verify"; status=1; continue; }
    copy=$(flipped "$msi" quenlo) && refused "$copy" || status=1
  done
  for msi in "$unsigned"/*.msi; do
    [ -e "$msi" ] || continue
    refused "$msi" || status=1
  done
  return $status
}
check "the release's installers, if it makes any, verify; unsigned ones do not" release_installers

tiny_installer() {
  local dir=$work/msi copy
  mkdir -p "$dir"
  printf 'signed\r\n' >"$dir/note.txt"
  cat >"$dir/tiny.wxs" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8" Name="quenlo signing test" Language="1033"
      Version="1.0.0" Manufacturer="quenlo tests" UpgradeCode="0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="tiny.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="quenlo-signing-test">
          <Component Id="Note" Guid="1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F0">
            <File Id="Note" Source="note.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Note"/></Feature>
  </Product>
</Wix>
EOF
  # wixl takes sources relative to the current folder only.
  (cd "$dir" && wixl -o unsigned.msi tiny.wxs) || return 1
  cp "$dir/unsigned.msi" "$dir/tiny.msi"
  cp "$dir/unsigned.msi" "$dir/again.msi"
  SOURCE_DATE_EPOCH=$epoch bash tools/sign.sh "$dir/tiny.msi" "$dir/again.msi" || return 1
  cmp "$dir/tiny.msi" "$dir/again.msi" || return 1
  verifies "$dir/tiny.msi" || return 1
  attached "$dir/tiny.msi" "$dir/unsigned.msi" || { echo "more than a signature differs"; return 1; }
  copy=$(flipped "$dir/tiny.msi" "quenlo signing test") || return 1
  refused "$copy" || return 1
  refused "$dir/tiny.msi" "$pki/other.crt"
}
check "an installer made by wixl: signed twice alike, verifies, only the signature added, a changed byte fails" tiny_installer

# --- Refusals --------------------------------------------------------------
# Each exits 1 and leaves the file as it was, with nothing beside it.
refusals() {
  local status=0 code want what env before
  cp "$work/x/unsigned/$(programs | tail -n 1)" "$work/r.exe"
  before=$(sha256sum <"$work/r.exe")
  while IFS='|' read -r want what env; do
    code=0
    # shellcheck disable=SC2086 # $env is a list of env(1) arguments
    env $env bash tools/sign.sh "$work/r.exe" >"$work/refusal.log" 2>&1 || code=$?
    [ "$code" -eq "$want" ] || { echo "$what: exit $code, not $want"; cat "$work/refusal.log"; status=1; }
  done <<EOF
1|no key|-u QUENLO_SIGN_KEY SOURCE_DATE_EPOCH=$epoch
1|no SOURCE_DATE_EPOCH|-u SOURCE_DATE_EPOCH
1|a key that is not the certificate's|QUENLO_SIGN_KEY=$pki/other.key SOURCE_DATE_EPOCH=$epoch
1|a missing chain file|QUENLO_SIGN_CHAIN=$work/none.crt SOURCE_DATE_EPOCH=$epoch
EOF
  [ "$(sha256sum <"$work/r.exe")" = "$before" ] || { echo "a refused signing changed the file"; status=1; }
  [ -z "$(ls "$work"/r.exe?* 2>/dev/null)" ] || { echo "left behind: $(ls "$work"/r.exe?*)"; status=1; }
  code=0
  SOURCE_DATE_EPOCH=$epoch bash tools/sign.sh "$work/x/signed/${zips[1]}/quenlo-$version-win64/LICENSE" \
    >/dev/null 2>&1 || code=$?
  [ "$code" -eq 1 ] || { echo "LICENSE: exit $code"; status=1; }
  code=0
  QUENLO_SIGN_KEY='' bash "$clone/tools/release.sh" "$work/never" >"$work/refusal.log" 2>&1 || code=$?
  [ "$code" -eq 2 ] && [ ! -e "$work/never" ] ||
    { echo "release.sh with a certificate and no key: exit $code"; cat "$work/refusal.log"; status=1; }
  return $status
}
check "refused: no key, no time, a wrong key, a missing chain, not a program; release.sh given half" refusals

echo "signing: $passed passed, $failed failed ($((SECONDS - start)) s)"
[ "$failed" -eq 0 ]
