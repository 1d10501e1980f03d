#!/usr/bin/env bash
# Fetches the web view SDK (NuGet package Microsoft.Web.WebView2, the version pinned in
# packaging/windows/webview2-sdk.proj) into DEST with the .NET SDK's NuGet client, and checks the
# package's SHA-512 against packaging/windows/webview2-sdk.sha512. Prints the SDK's folder.
# Idempotent: a folder already checked is used as it is. With --can-fetch it fetches nothing and
# exits with status 0 when the SDK is there already or the .NET SDK (dotnet) can fetch it, 1 if not.
#
#     fetch-webview2-sdk.sh [--can-fetch] DEST
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
can_fetch=false
[ "${1:-}" = --can-fetch ] && { can_fetch=true; shift; }
dest=$(realpath -m "${1:?usage: fetch-webview2-sdk.sh [--can-fetch] DEST}")
proj=$root/packaging/windows/webview2-sdk.proj
version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$proj")
read -r expected _ < "$root/packaging/windows/webview2-sdk.sha512"
sdk=$dest/packages/microsoft.web.webview2/$version
nupkg=$sdk/microsoft.web.webview2.$version.nupkg

if $can_fetch; then
  [ -f "$dest/checked-$version" ] || command -v dotnet >/dev/null
  exit
fi

if [ ! -f "$dest/checked-$version" ]; then
  command -v dotnet >/dev/null || { echo "fetch-webview2-sdk: dotnet (the .NET SDK's NuGet client) is missing: install the package dotnet-sdk-8.0 from Microsoft's packages for Debian (https://learn.microsoft.com/dotnet/core/install/linux-debian)" >&2; exit 1; }
  mkdir -p "$dest/restore"
  cp "$proj" "$dest/restore/"
  # The restore leaves nothing but the package and its own bookkeeping under DEST.
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$dest/restore/webview2-sdk.proj" -p:WebView2Packages="$dest/packages" >"$dest/restore.log" 2>&1 \
    || { cat "$dest/restore.log" >&2; echo "fetch-webview2-sdk: the NuGet restore failed" >&2; exit 1; }
  actual=$(sha512sum "$nupkg" | cut -d' ' -f1)
  if [ "$actual" != "$expected" ]; then
    echo "fetch-webview2-sdk: $nupkg has SHA-512 $actual, expected $expected" >&2
    rm -rf "$sdk"
    exit 1
  fi
  touch "$dest/checked-$version"
fi
echo "$sdk"
