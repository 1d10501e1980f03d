#!/usr/bin/env bash
# `make test`: every suite, each run even when another fails, then one line per suite with its
# counts and where the artefacts of failures are. Exits non-zero when any suite failed.
#
#   fuzz-smoke   the fuzz targets, briefly (make fuzz-smoke)
#   linux        the Linux build's ctest: unit, backend and end-to-end tests, the package
#   windows      the Windows build's ctest under Wine; skipped, with the reason, when the .NET
#                SDK that fetches the web view SDK is missing
#
# Reads BUILD, FUZZ_BUILD, WIN_BUILD and MAKE from the environment (the Makefile sets them).
# Arguments name the suites to run (default: all three).
#
#     scripts/test.sh [fuzz-smoke] [linux] [windows]
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build} FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz} WIN_BUILD=${WIN_BUILD:-build-windows}
MAKE=${MAKE:-make}
suites=" ${*:-fuzz-smoke linux windows} "
wanted() { [[ $suites == *" $1 "* ]]; }

summary=()
artefacts=()
failed=0

note() { summary+=("$(printf '%-11s %s' "$1:" "$2")"); }
fail() { note "$1" "FAILED: $2"; failed=1; }

# "N% tests passed, F tests failed out of T" of a ctest run's output.
ctest_counts() {
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$1" | tail -1
}

# The end-to-end suite's own summary ("93 passed, 2 skipped in 600.12s"), from ctest's log.
e2e_counts() {
  local log=$BUILD/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Test: e2e$/ {on = 1} on {print} /^"e2e" end time/ {on = 0}' "$log" \
    | grep -aE '^(=+ )?[0-9]+ (passed|failed|errors?|skipped|deselected|xfailed|xpassed)\b.* in [0-9.]+s' \
    | tail -1 | sed -E 's/^=+ //; s/ =+$//'
}

# The platform contract's cases on each backend that ran it ("headless 14, gtk 14"), from the
# GoogleTest summaries of the contract_<backend> tests in DIR's ctest log.
contract_counts() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Test: contract_/ {name = $3; sub(/^contract_/, "", name)}
       name != "" && /^\[==========\] [0-9]+ tests? from .* ran/ {printf "%s%s %s", sep, name, $2; sep = ", "; name = ""}
       END {if (sep != "") print ""}' "$log"
}

run_ctest() {  # run_ctest SUITE BUILD_DIR: ctest in BUILD_DIR, its output shown and kept
  local suite=$1 dir=$2 out status counts
  out=$dir/Testing/make-test.log
  mkdir -p "$dir/Testing"
  (cd "$dir" && ctest --output-on-failure --timeout 1500 -j 1) 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  counts=$(ctest_counts "$out")
  if [ -z "$counts" ]; then
    fail "$suite" "ctest did not finish (status $status); its output: $out"
    return 1
  fi
  read -r bad total <<<"$counts"
  if [ "$status" -ne 0 ] || [ "$bad" -ne 0 ]; then
    fail "$suite" "$bad of $total tests failed"
    artefacts+=("$dir/Testing/Temporary/LastTest.log (every test's output)")
    return 1
  fi
  note "$suite" "passed: $total of $total tests"
  local contract
  contract=$(contract_counts "$dir")
  [ -n "$contract" ] && summary[-1]+="; platform contract cases: $contract"
  return 0
}

# -- fuzz-smoke ----------------------------------------------------------------------------------
if wanted fuzz-smoke; then
echo "== fuzz-smoke"
fuzz_log=$(mktemp)
$MAKE --no-print-directory fuzz-smoke 2>&1 | tee "$fuzz_log"
status=${PIPESTATUS[0]}
counts=$(sed -n 's/^fuzz-smoke: \([0-9]*\) targets, \([0-9]*\) failed.*/\2 \1/p' "$fuzz_log" | tail -1)
rm -f "$fuzz_log"
if [ -z "$counts" ]; then
  fail fuzz-smoke "the fuzz targets did not build (status $status)"
elif [ "$status" -ne 0 ]; then
  read -r bad total <<<"$counts"
  fail fuzz-smoke "$bad of $total targets found a fault"
  artefacts+=("$FUZZ_BUILD/artifacts/ (the inputs that failed), $FUZZ_BUILD/<target>.log")
else
  read -r bad total <<<"$counts"
  note fuzz-smoke "passed: $total of $total targets"
fi
fi

# -- Linux ---------------------------------------------------------------------------------------
if wanted linux; then
echo "== linux"
if $MAKE --no-print-directory build BUILD="$BUILD"; then
  if ! run_ctest linux "$BUILD"; then
    e2e=$(e2e_counts)
    [ -n "$e2e" ] && summary[-1]+="; e2e: $e2e"
    artefacts+=("$BUILD/e2e-artifacts/<test>/ (end-to-end: program output, failure.png)")
  else
    e2e=$(e2e_counts)
    [ -n "$e2e" ] && summary[-1]+="; e2e: $e2e"
  fi
else
  fail linux "the build failed"
fi
fi

# -- Windows -------------------------------------------------------------------------------------
if wanted windows; then
echo "== windows"
if ! scripts/fetch-webview2-sdk.sh --can-fetch "$WIN_BUILD/nuget"; then
  note windows "skipped: the .NET SDK (dotnet) is missing; it fetches the WebView2 SDK from NuGet. Install the package dotnet-sdk-8.0 from Microsoft's packages for Debian (https://learn.microsoft.com/dotnet/core/install/linux-debian), then run make test again."
elif $MAKE --no-print-directory windows WIN_BUILD="$WIN_BUILD"; then
  run_ctest windows "$WIN_BUILD" || artefacts+=("$WIN_BUILD/wine-prefix.logs/ (Wine's output)")
else
  fail windows "the build failed"
fi
fi

echo
echo "== make test"
printf '%s\n' "${summary[@]}"
if [ ${#artefacts[@]} -gt 0 ]; then
  echo "Artefacts of the failures:"
  printf '  %s\n' "${artefacts[@]}"
fi
exit $failed
