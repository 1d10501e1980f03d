#!/usr/bin/python3
"""Page-call latency and what a long run of page calls leaves behind, in the application.

The application runs in the end-to-end sandbox (tests/e2e/harness.py) on the stand-in
back-office page, which runs `__DESKTOP__.core.invoke("plugin:app|version")` (a granted
command: key check, grant, worker, answer):

  bridge_rtt_p50_us, bridge_rtt_p99_us: --calls sequential calls after a warm-up, timed in
    the page with performance.now(), in runs of GROUP calls back to back: the percentiles of
    the per-call time of each run; the median of --runs runs of each percentile. WebKit steps
    performance.now() by 1 ms in a page that is not cross-origin isolated (its resolution is
    printed as `bridge_rtt_timer_resolution_us`), too coarse for one call: a run of GROUP
    calls makes the step GROUP times finer, and a slow call shows as a slow run;
  bridge_soak_growth_kib: the growth of the process tree's private memory (the anonymous and
    shared-memory part of its PSS, macro.tree_private_kib: the file part moves with what else
    runs on the machine) over --soak-calls calls (in batches of 64 in flight) made after as many
    warm-up calls; each reading is taken while the page waits, once that memory has stopped
    moving (macro.settled_memory_kib: five readings a second apart within 512 KiB). The warm-up is as long as the soak so that the page's heap has
    reached the size it keeps at that rate of garbage, and the readings wait for JavaScriptCore's
    collector, which runs on a timer once allocation stops, later on a busy machine (read at a
    fixed 10 s, a busy machine's run still held 43 MiB of answered calls' garbage). A reading
    that does not settle within --settle-timeout is said on stderr, and the figure is not
    printed. The page posts one mark before the warm-up, unread, so that the network process's
    first POST of the session (a lasting 3.8 MiB) falls outside the soak.

Prints `name: value` lines.

    bench/bridge_latency.py [--app PATH] [--runs N] [--calls N] [--soak-calls N]
"""

from __future__ import annotations

import argparse
import contextlib
import statistics
import sys
import threading
from pathlib import Path

import macro  # noqa: E402  (beside this script)
from macro import harness  # noqa: E402

MARK_URL = f"https://{harness.BACK_OFFICE_HOST}/__bench/mark"
GROUP = 16

PAGE_SCRIPT = """
(async () => {
  const once = () => window.__DESKTOP__.core.invoke('plugin:app|version');
  const batches = async (count) => {
    for (let done = 0; done < count; done += 64) {
      const calls = [];
      for (let i = 0; i < Math.min(64, count - done); i++) calls.push(once());
      await Promise.all(calls);
    }
  };
  // The smallest step performance.now() takes here.
  const resolution = () => {
    let smallest = Infinity;
    for (let i = 0; i < 200; i++) {
      const a = performance.now();
      let b = performance.now();
      while (b === a) b = performance.now();
      smallest = Math.min(smallest, b - a);
    }
    return smallest;
  };
  try {
    if (!window.__DESKTOP__) throw new Error('no desktop bridge in this page');
    for (let i = 0; i < %(warmup_calls)d; i++) await once();
    const times = new Float64Array(Math.ceil(%(calls)d / %(group)d));
    for (let i = 0; i < times.length; i++) {
      const start = performance.now();
      for (let j = 0; j < %(group)d; j++) await once();
      times[i] = (performance.now() - start) / %(group)d;
    }
    times.sort();
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))] * 1000;
    harness.report('rtt', {p50: at(0.5), p99: at(0.99), resolution: resolution() * 1000});
    if (%(soak_calls)d > 0) {
      await fetch('/__bench/mark?at=start', {method: 'POST'});
      await batches(%(soak_calls)d);
      await fetch('/__bench/mark?at=warm', {method: 'POST'});
      await batches(%(soak_calls)d);
      await fetch('/__bench/mark?at=soaked', {method: 'POST'});
    }
    harness.report('soak', {done: true});
  } catch (e) {
    harness.report('rtt', {error: String(e)});
  }
})();
"""


def measure(sandbox: harness.Sandbox, app: Path, script: str, settle_timeout: float,
            timeout: float) -> tuple[dict, dict[str, int]]:
    """The page's latency report and the tree's PSS (KiB) at each mark."""
    home = sandbox.new_home("app")
    sandbox.server.reset()
    sandbox.server.set_script(script)
    marks: dict[str, int] = {}
    ready = threading.Event()

    def mark(request: harness.Request) -> harness.Response:
        # The page waits for this answer: nothing of it runs while the tree is read.
        ready.wait(timeout)
        at = request.param("at", "")
        marks[at], settled = macro.settled_memory_kib(process, timeout=settle_timeout)
        if not settled:
            marks["unsettled"] = 1
        for pid in [process.pid] + process.descendants():  # which process grew, for -v
            with contextlib.suppress(OSError):
                comm = Path(f"/proc/{pid}/comm").read_text().strip()
                rollup = Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
                marks[f"{at}:{comm}:{pid}"] = next(int(line.split()[1]) for line in rollup
                                                   if line.startswith("Pss:"))
        return harness.Response(204)

    sandbox.server.route(MARK_URL, mark)
    process = sandbox.launch([str(app)], home=home, name=f"app-{home.root.name}",
                             log_dir=sandbox.workdir / "bench-logs")
    ready.set()
    try:
        rtt = sandbox.server.wait_report("rtt", timeout)
        if "error" in rtt:
            raise harness.HarnessError(f"the page failed: {rtt['error']}")
        sandbox.server.wait_report("soak", timeout)
        return rtt, marks
    finally:
        process.end()


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    macro.add_program_options(parser, "app")
    parser.add_argument("--runs", type=int, default=3, help="measured runs")
    parser.add_argument("--calls", type=int, default=20000, help="timed sequential calls")
    parser.add_argument("--warmup-calls", type=int, default=10000, help="calls before each part")
    parser.add_argument("--soak-calls", type=int, default=100000,
                        help="calls between the two memory readings (in the first run only)")
    parser.add_argument("--settle-timeout", type=float, default=120.0,
                        help="seconds a memory reading may wait for the tree to stop moving")
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("-v", "--verbose", action="store_true", help="each run on stderr")
    args = macro.parse_and_enter_sandbox(parser, argv, __file__, "app")

    runs, growth = [], None
    try:
        with harness.Sandbox(keep_paths=[args.app]) as sandbox:
            for i in range(args.runs):
                script = PAGE_SCRIPT % {"calls": args.calls, "warmup_calls": args.warmup_calls,
                                        "soak_calls": args.soak_calls if i == 0 else 0,
                                        "group": GROUP}
                rtt, marks = measure(sandbox, args.app, script, args.settle_timeout, args.timeout)
                runs.append(rtt)
                if i == 0 and args.soak_calls > 0:
                    if "unsettled" in marks:
                        print("bridge_latency: the memory did not settle; no soak figure", file=sys.stderr)
                    else:
                        growth = marks["soaked"] - marks["warm"]
                if args.verbose:
                    print(f"run {i}: p50 {rtt['p50']:.1f} us, p99 {rtt['p99']:.1f} us, timer "
                          f"{rtt['resolution']:.1f} us, PSS marks {marks}", file=sys.stderr)
    except harness.HarnessError as e:
        print(f"bridge_latency: {e}", file=sys.stderr)
        return 1

    print(f"bridge_rtt_p50_us: {statistics.median(r['p50'] for r in runs):.1f}")
    print(f"bridge_rtt_p99_us: {statistics.median(r['p99'] for r in runs):.1f}")
    print(f"bridge_rtt_timer_resolution_us: {statistics.median(r['resolution'] for r in runs):.1f}")
    if growth is not None:
        print(f"bridge_soak_growth_kib: {growth}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
