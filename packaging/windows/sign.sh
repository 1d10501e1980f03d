#!/usr/bin/env bash
# Signs Windows program files in place with Authenticode (osslsigncode, SHA-256), with the
# certificate and the private key given as PEM files:
#
#     sign.sh CERT KEY FILE...
#
# A file that carries a signature already (the web view loader, signed by its vendor) keeps it:
# signing it again would put this certificate in place of the vendor's. No time stamp is asked
# for (that needs a time-stamping service on the network), so a signature is good while the
# certificate is.
set -euo pipefail
cert=${1:?usage: sign.sh CERT KEY FILE...}
key=${2:?usage: sign.sh CERT KEY FILE...}
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for file in "$@"; do
  # osslsigncode writes only to a file that does not exist yet.
  if osslsigncode extract-signature -in "$file" -out "$scratch/signature" >/dev/null 2>&1; then
    rm -f "$scratch/signature"
    echo "sign: $(basename "$file") is signed by its vendor already: left as it is"
  else
    osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n Velko -in "$file" -out "$scratch/signed" >/dev/null \
      || { echo "sign: $file could not be signed with $cert" >&2; exit 1; }
    chmod --reference="$file" "$scratch/signed"
    mv -f "$scratch/signed" "$file"
  fi
done
