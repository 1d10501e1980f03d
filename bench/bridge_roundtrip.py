#!/usr/bin/python3
"""Page bridge round trips per second of the application against the bare program's echo.

Both programs run in the end-to-end sandbox (tests/e2e/harness.py), interleaved A B A B,
each from a fresh HOME, on the same stand-in back-office page. The page times, in a loop of
fixed length:

  sequential: one call at a time, each awaited before the next;
  concurrent: batches of CONCURRENCY calls in flight at once, each batch awaited whole.

The application answers `__DESKTOP__.core.invoke("plugin:app|version")` (a granted command:
key check, grant, worker, answer); the bare program answers
`window.webkit.messageHandlers.echo.postMessage(x)` on its main thread.

Prints `name: value` lines: the medians and the ratios application over bare program
(`bridge_sequential_ratio`, `bridge_concurrent_ratio`; higher is better).

    bench/bridge_roundtrip.py [--app PATH] [--baseline PATH] [--runs N] [--seconds S]
"""

from __future__ import annotations

import argparse
import statistics
import sys

import macro  # noqa: E402  (beside this script)
from macro import harness  # noqa: E402

CONCURRENCY = 64

PAGE_SCRIPT = """
(async () => {
  const desktop = window.__DESKTOP__;
  const once = desktop
    ? () => desktop.core.invoke('plugin:app|version')
    : () => window.webkit.messageHandlers.echo.postMessage('plugin:app|version');
  const rate = async (seconds, batch) => {
    let done = 0;
    const start = performance.now(), end = start + seconds * 1000;
    while (performance.now() < end) {
      if (batch === 1) { await once(); done += 1; continue; }
      const calls = [];
      for (let i = 0; i < batch; i++) calls.push(once());
      await Promise.all(calls);
      done += batch;
    }
    return done / ((performance.now() - start) / 1000);
  };
  try {
    const first = await once();
    await rate(%(warmup)s, 1);
    await rate(%(warmup)s, %(concurrency)s);
    const sequential = await rate(%(seconds)s, 1);
    const concurrent = await rate(%(seconds)s, %(concurrency)s);
    harness.report('roundtrip', {bridge: desktop ? 'desktop' : 'echo', first, sequential, concurrent});
  } catch (e) {
    harness.report('roundtrip', {error: String(e)});
  }
})();
"""


def measure(sandbox: harness.Sandbox, argv: list[str], label: str, script: str,
            timeout: float) -> dict:
    home = sandbox.new_home(label)
    sandbox.server.reset()
    sandbox.server.set_script(script)
    process = sandbox.launch(argv, home=home, name=f"{label}-{home.root.name}",
                             log_dir=sandbox.workdir / "bench-logs")
    try:
        result = sandbox.server.wait_report("roundtrip", timeout)
    finally:
        process.end()
    if "error" in result:
        raise harness.HarnessError(f"{label}: the page failed: {result['error']}")
    return result


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    macro.add_program_options(parser, "app", "baseline")
    parser.add_argument("--runs", type=int, default=3, help="measured runs of each program")
    parser.add_argument("--seconds", type=float, default=3.0, help="length of each timed loop")
    parser.add_argument("--warmup", type=float, default=1.0, help="untimed seconds before them")
    parser.add_argument("--timeout", type=float, default=90.0)
    parser.add_argument("-v", "--verbose", action="store_true", help="each run on stderr")
    args = macro.parse_and_enter_sandbox(parser, argv, __file__, "app", "baseline")


    script = PAGE_SCRIPT % {"seconds": args.seconds, "warmup": args.warmup,
                            "concurrency": CONCURRENCY}
    programs = {"app": [str(args.app)],
                "baseline": [str(args.baseline), harness.BACK_OFFICE_URL]}
    results: dict[str, list[dict]] = {name: [] for name in programs}
    try:
        with harness.Sandbox(keep_paths=[args.app, args.baseline]) as sandbox:
            for _ in range(args.runs):
                for name, command in programs.items():
                    result = measure(sandbox, command, name, script, args.timeout)
                    expected = "desktop" if name == "app" else "echo"
                    if result["bridge"] != expected:
                        raise harness.HarnessError(f"{name}: the page found the {result['bridge']} "
                                                   f"bridge, not the {expected} one")
                    results[name].append(result)
                    if args.verbose:
                        print(f"{name}: {result['sequential']:.0f}/s sequential, "
                              f"{result['concurrent']:.0f}/s concurrent", file=sys.stderr)
    except harness.HarnessError as e:
        print(f"bridge_roundtrip: {e}", file=sys.stderr)
        return 1

    median = {name: {kind: statistics.median(r[kind] for r in runs)
                     for kind in ("sequential", "concurrent")}
              for name, runs in results.items()}
    for kind in ("sequential", "concurrent"):
        print(f"bridge_{kind}_app_per_s: {median['app'][kind]:.0f}")
        print(f"bridge_{kind}_baseline_per_s: {median['baseline'][kind]:.0f}")
        print(f"bridge_{kind}_ratio: {median['app'][kind] / median['baseline'][kind]:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
