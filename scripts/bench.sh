#!/usr/bin/env bash
# `make bench`: every figure as one `name: value` line. Micro benchmarks first (Google Benchmark,
# medians of repetitions), then the macro ones: start-up and memory against the bare WebKit program
# and Chromium's app mode in the same run, page calls against the bare program's echo, then the
# application's own figures (docs/performance.md says how each is measured).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."

json=$build/bench-micro.json
"$build/bench/micro/micro_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$json" >/dev/null
/usr/bin/python3 - "$json" <<'PY'
import json, sys
# Figure names are fixed so that runs can be compared; each maps to one benchmark's median.
figures = {
    "url_parse_per_s": ("BM_UrlParse", "items_per_second"),
    "acl_resolve_ns": ("BM_AclResolve", "real_time"),
    "nav_decision_ns": ("BM_NavigationDecision", "real_time"),
}
medians = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
for figure, (name, field) in figures.items():
    if name in medians:
        value = medians[name][field]
        print(f"{figure}: {value:.0f}" if field == "items_per_second" else f"{figure}: {value:.1f}")
PY

# Chromium's app mode is what a user without the application would open the back office in: the
# start-up and memory figures compare with it in the same run. Only the bench needs it, so it is
# installed here and not by scripts/setup.sh, which the tests' machines run.
if ! command -v chromium >/dev/null; then
  echo "bench: installing Debian's chromium to compare with" >&2
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y --no-install-recommends chromium >/dev/null
  else sudo apt-get install -y --no-install-recommends chromium >/dev/null; fi
fi

app=$build/src/velko-desktop baseline=$build/bench/baseline/baseline
status=0
macro() { /usr/bin/python3 "$@" || status=1; }  # one failing leaves the others' figures
macro bench/startup_memory.py --app "$app" --baseline "$baseline"
macro bench/bridge_roundtrip.py --app "$app" --baseline "$baseline"
macro bench/bridge_latency.py --app "$app"
macro bench/launch_idle.py --app "$app"
macro bench/day_soak.py --app "$app"
exit $status
