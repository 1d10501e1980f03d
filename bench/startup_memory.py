#!/usr/bin/python3
"""Start-up time and memory of the application against the bare program (bench/baseline).

Both programs run in the end-to-end sandbox (tests/e2e/harness.py), interleaved A B A B,
each from a fresh HOME, and are measured the same way from outside the process:

  start to first paint: from just before the process is started until the back office
    stand-in's background colour covers a row of the screen, i.e. until the page is on
    screen (rows read from the X server every few milliseconds, once the page has been
    requested from the stand-in server);
  memory: total PSS of the process and all its descendants (UI, web and network
    processes), a few seconds after first paint.

Prints `name: value` lines: the medians, and the ratios application over bare program
(`startup_first_paint_ratio`, `memory_pss_ratio`; lower is better).

    bench/startup_memory.py [--app PATH] [--baseline PATH] [--runs N]
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import harness  # noqa: E402

# Rows of the 1920 x 1080 screen that any on-screen 1280 x 820 window crosses below the
# stand-in page's heading and links; a row counts as painted when this many of its pixels
# show the page's background.
PROBE_ROWS = (540, 700, 860)
PAINTED_PIXELS = 400


def painted(probe: harness.ScreenProbe) -> bool:
    return any(probe.count(harness.BACK_OFFICE_RGB, y) >= PAINTED_PIXELS for y in PROBE_ROWS)


def measure(sandbox: harness.Sandbox, probe: harness.ScreenProbe, argv: list[str], label: str,
            settle: float, timeout: float) -> tuple[float, int]:
    """(seconds from start to first paint, PSS KiB of the process tree) for one run."""
    harness.wait_until(lambda: not painted(probe), 15, "the previous window to go away")
    home = sandbox.new_home(label)
    log_dir = sandbox.workdir / "bench-logs"
    sandbox.server.reset()
    started = time.monotonic()
    process = sandbox.launch(argv, home=home, name=f"{label}-{home.root.name}", log_dir=log_dir)
    try:
        deadline = started + timeout
        # Nothing of the page can show before the server has sent it: wait for that quietly,
        # so that reading the screen does not take time from the starting program.
        sandbox.server.wait_request(harness.BACK_OFFICE_URL, timeout)
        while not painted(probe):
            if not process.alive():
                raise harness.HarnessError(f"{argv[0]} ended with status {process.returncode} "
                                           f"before painting{process._tail()}")
            if time.monotonic() > deadline:
                raise harness.HarnessError(f"{argv[0]} painted nothing within {timeout:g} s"
                                           f"{process._tail()}")
            time.sleep(0.005)
        first_paint = time.monotonic() - started
        time.sleep(settle)
        return first_paint, process.pss_kib()
    finally:
        process.end()


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", type=Path, default=Path(
        os.environ.get("VELKO_BINARY") or REPO / "build" / "src" / "velko-desktop"))
    parser.add_argument("--baseline", type=Path, default=Path(
        os.environ.get("BASELINE_BINARY") or REPO / "build" / "bench" / "baseline" / "baseline"))
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each program")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each first")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds between first paint and the memory reading")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("-v", "--verbose", action="store_true", help="each run on stderr")
    args = parser.parse_args(argv)
    for name in ("app", "baseline"):
        path = getattr(args, name).resolve()
        if not path.is_file():
            parser.error(f"{name} program not found: {path} (build it, or pass --{name})")
        setattr(args, name, path)

    if not harness.in_sandbox():
        harness.reexec_in_sandbox([harness.PYTHON, str(Path(__file__).resolve()), *argv])
    harness.end_on_sigterm()

    programs = {"app": [str(args.app)],
                "baseline": [str(args.baseline), harness.BACK_OFFICE_URL]}
    results: dict[str, list[tuple[float, int]]] = {name: [] for name in programs}
    try:
        with harness.Sandbox(keep_paths=[args.app, args.baseline]) as sandbox:
            probe = harness.ScreenProbe(sandbox.display.name)
            try:
                for round_ in range(args.warmup + args.runs):
                    for name, command in programs.items():
                        paint, pss = measure(sandbox, probe, command, name, args.settle,
                                             args.timeout)
                        measured = round_ >= args.warmup
                        if measured:
                            results[name].append((paint, pss))
                        if args.verbose:
                            print(f"{'run' if measured else 'warm-up'} {name}: first paint "
                                  f"{paint:.3f} s, PSS {pss / 1024:.1f} MiB", file=sys.stderr)
            finally:
                probe.close()
    except harness.HarnessError as e:
        print(f"startup_memory: {e}", file=sys.stderr)
        return 1

    paint = {name: statistics.median(p for p, _ in runs) for name, runs in results.items()}
    pss = {name: statistics.median(m for _, m in runs) / 1024 for name, runs in results.items()}
    print(f"startup_first_paint_app_s: {paint['app']:.3f}")
    print(f"startup_first_paint_baseline_s: {paint['baseline']:.3f}")
    print(f"startup_first_paint_ratio: {paint['app'] / paint['baseline']:.3f}")
    print(f"memory_pss_app_mib: {pss['app']:.1f}")
    print(f"memory_pss_baseline_mib: {pss['baseline']:.1f}")
    print(f"memory_pss_ratio: {pss['app'] / pss['baseline']:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
