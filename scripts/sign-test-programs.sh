#!/usr/bin/env bash
# Makes the signed programs that the Windows tests of the download check use, from one unsigned program:
#   scripts/sign-test-programs.sh PROGRAM.exe OUTPUT_FOLDER
# Writes into OUTPUT_FOLDER:
#   cloudflare.exe  signed with a certificate named "Cloudflare, Inc."
#   other.exe       signed with a certificate named "Other Signer Ltd"
#   tampered.exe    cloudflare.exe with one byte of its DOS stub changed, outside the signature
# Each name gets a throwaway key and a self-signed code-signing certificate, made here and kept only in
# OUTPUT_FOLDER; no time stamp (no network).
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 PROGRAM.exe OUTPUT_FOLDER" >&2
  exit 2
fi
program=$1
out=$2
mkdir -p "$out"

sign() {  # NAME OUTPUT
  local name=$1 output=$2 stem="$out/${2%.exe}"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$name" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$stem.key" -out "$stem.crt" 2>/dev/null
  rm -f "$out/$output"
  osslsigncode sign -certs "$stem.crt" -key "$stem.key" -n cloudflared -h sha256 \
    -in "$program" -out "$out/$output" >/dev/null
}

sign "Cloudflare, Inc." cloudflare.exe
sign "Other Signer Ltd" other.exe

# "This program cannot be run in DOS mode": its "T" becomes "t". The signature's digest covers the stub.
cp "$out/cloudflare.exe" "$out/tampered.exe"
offset=$(grep -obUaF "This program cannot" "$out/tampered.exe" | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || { echo "$0: no DOS stub text in $program" >&2; exit 1; }
printf 't' | dd of="$out/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
