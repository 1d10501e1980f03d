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
for file in "$@"; do
  scratch=$(mktemp "$file.XXXXXX")
  trap 'rm -f "$scratch"' EXIT
  if osslsigncode extract-signature -in "$file" -out "$scratch" >/dev/null 2>&1; then
    echo "sign: $(basename "$file") is signed by its vendor already: left as it is"
  else
    rm -f "$scratch"
    osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n Velko -in "$file" -out "$scratch" >/dev/null \
      || { echo "sign: $file could not be signed with $cert" >&2; exit 1; }
    chmod --reference="$file" "$scratch"
    mv -f "$scratch" "$file"
  fi
  rm -f "$scratch"
  trap - EXIT
done
