#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/sign.sh FILE...: signs each Windows program (.exe) or installer
# (.msi) in place with Authenticode, SHA-256, through osslsigncode.
#   QUENLO_SIGN_CERT   the code-signing certificate, PEM
#   QUENLO_SIGN_KEY    its private key, PEM, not encrypted
#   QUENLO_SIGN_CHAIN  optional: intermediate certificates, PEM, carried in
#                      the signature so that Windows can build the chain
# The signing time is SOURCE_DATE_EPOCH, which must be set: with an RSA key
# the same file, key and time give the same bytes, so a signed release is
# as reproducible as an unsigned one. No time-stamp server is asked (that
# would need the network and add a time of its own). A signature already
# there is replaced.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/sign.sh FILE..." >&2; exit 2; }
fail() { echo "sign.sh: $*" >&2; exit 1; }
[ -n "${QUENLO_SIGN_CERT-}" ] && [ -n "${QUENLO_SIGN_KEY-}" ] ||
  fail "QUENLO_SIGN_CERT and QUENLO_SIGN_KEY must both name files"
[[ ${SOURCE_DATE_EPOCH-} =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be set to a time in seconds"
for file in "$QUENLO_SIGN_CERT" "$QUENLO_SIGN_KEY" ${QUENLO_SIGN_CHAIN:+"$QUENLO_SIGN_CHAIN"}; do
  [ -r "$file" ] || fail "cannot read $file"
done
command -v osslsigncode >/dev/null || fail "osslsigncode not found (Debian: apt-get install osslsigncode)"

chain=()
[ -z "${QUENLO_SIGN_CHAIN-}" ] || chain=(-ac "$QUENLO_SIGN_CHAIN")
for file in "$@"; do
  case $file in
    *.exe | *.msi) ;;
    *) fail "$file: not an .exe or .msi" ;;
  esac
  [ -f "$file" ] || fail "$file: no such file"
  # osslsigncode never writes over its output: sign into a new file beside
  # the old one, then put it in its place.
  signed=$file.signing
  rm -f "$signed"
  if ! log=$(osslsigncode sign -certs "$QUENLO_SIGN_CERT" -key "$QUENLO_SIGN_KEY" "${chain[@]}" \
      -h sha256 -n quenlo -time "$SOURCE_DATE_EPOCH" -in "$file" -out "$signed" 2>&1); then
    rm -f "$signed"
    printf '%s\n' "$log" >&2
    fail "$file: signing failed"
  fi
  # Keep the file's mode; its time is the build's concern.
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
done
