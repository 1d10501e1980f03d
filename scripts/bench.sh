#!/usr/bin/env bash
# `make bench`: every figure as one `name: value` line. Micro benchmarks first (Google Benchmark,
# medians of repetitions), then the macro ones, each against the bare WebKit program in the same run.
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

for macro in bench/startup_memory.py bench/bridge_roundtrip.py; do
  [ -f "$macro" ] && /usr/bin/python3 "$macro" --app "$build/src/velko-desktop" --baseline "$build/bench/baseline/baseline"
done
exit 0
