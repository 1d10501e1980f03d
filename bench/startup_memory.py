#!/usr/bin/python3
"""Start-up time and memory of the application against the bare program and Chromium's app mode.

The programs run in the end-to-end sandbox (tests/e2e/harness.py), interleaved, each from a
fresh HOME (Chromium: a fresh profile), on the same stand-in back-office page:

  app              the application as it chooses its rendering on this machine;
  app_accelerated  the application with WebKit's default compositing (SHELL_RENDERING=accelerated);
  baseline         the bare GTK + WebKitGTK program (bench/baseline), WebKit's defaults;
  chromium         Debian's Chromium, `--app=<back office>` (skipped when it is not installed).

Each is measured the same way:

  first paint: the page's own paint timing (PerformanceObserver, 'first-contentful-paint';
    performance.timeOrigin plus the entry's start time, a wall-clock time) reported to the
    stand-in, less the wall-clock time taken just before the process was started: ms from exec;
  memory: total PSS of the process and all its descendants (UI, web, network, GPU... processes),
    a few seconds after first paint.

Prints `name: value` lines: the medians and the ratios, application over bare program
(`startup_first_paint_ratio`, `memory_pss_ratio`) and application over Chromium
(`startup_first_paint_vs_chromium`, `memory_pss_vs_chromium`); lower is better.

    bench/startup_memory.py [--app PATH] [--baseline PATH] [--chromium PATH] [--runs N]
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

import macro  # noqa: E402  (beside this script)
from macro import harness  # noqa: E402

# Reports the page's first contentful paint as a wall-clock time in ms. Buffered, so that a
# paint before this script ran (it is the last of the page) is still seen.
PAINT_SCRIPT = """
(() => {
  const seen = (list) => {
    const paint = list.getEntries().find((e) => e.name === 'first-contentful-paint');
    if (!paint) return;
    observer.disconnect();
    harness.report('paint', {at: performance.timeOrigin + paint.startTime});
  };
  const observer = new PerformanceObserver(seen);
  try {
    observer.observe({type: 'paint', buffered: true});
  } catch (e) {
    harness.report('paint', {error: 'no paint timing: ' + e});
  }
})();
"""


def spki_hash(certificate: Path) -> str:
    """Base64 of the SHA-256 of the certificate's public key, as Chromium's
    --ignore-certificate-errors-spki-list takes it."""
    public = subprocess.run(["openssl", "x509", "-in", str(certificate), "-pubkey", "-noout"],
                            check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public,
                         check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def chromium_argv(chromium: Path, profile: Path, spki: str) -> list[str]:
    # Chromium reads trust from its own NSS database, not from the CA bundle the sandbox binds
    # over the system's: the stand-in's key is accepted by its hash instead. As root, Chromium
    # runs only without its own sandbox (the web view's bubblewrap is on for the application).
    # Everything that would reach past loopback is off.
    return [str(chromium), f"--app={harness.BACK_OFFICE_URL}", f"--user-data-dir={profile}",
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-sync", "--disable-component-update", "--disable-default-apps",
            "--disable-domain-reliability", "--disable-breakpad", "--no-pings",
            "--password-store=basic", "--window-size=1280,820",
            f"--ignore-certificate-errors-spki-list={spki}",
            *(["--no-sandbox"] if os.geteuid() == 0 else [])]


def measure(sandbox: harness.Sandbox, label: str, argv, extra_env: dict,
            settle: float, timeout: float) -> tuple[float, int]:
    """(ms from exec to first contentful paint, PSS KiB of the process tree) for one run."""
    home = sandbox.new_home(label)
    sandbox.server.reset()
    sandbox.server.set_script(PAINT_SCRIPT)
    command = argv(home) if callable(argv) else argv
    started = time.time()
    process = sandbox.launch(command, home=home, name=f"{label}-{home.root.name}",
                             log_dir=sandbox.workdir / "bench-logs", extra_env=extra_env)
    try:
        try:
            paint = sandbox.server.wait_report("paint", timeout)
        except harness.HarnessError as e:
            raise harness.HarnessError(f"{label}: {e}{process._tail()}") from None
        if "error" in paint:
            raise harness.HarnessError(f"{label}: {paint['error']}")
        time.sleep(settle)
        if not process.alive():
            raise harness.HarnessError(f"{label} ended with status {process.returncode}"
                                       f"{process._tail()}")
        return paint["at"] - started * 1000, process.pss_kib()
    finally:
        process.end()


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    macro.add_program_options(parser, "app", "baseline")
    parser.add_argument("--chromium", type=Path, default=shutil.which("chromium"),
                        help="Chromium to compare with (default: chromium on PATH)")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each program")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each first")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds between first paint and the memory reading")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("-v", "--verbose", action="store_true", help="each run on stderr")
    args = macro.parse_and_enter_sandbox(parser, argv, __file__, "app", "baseline")
    if args.chromium is not None and not Path(args.chromium).is_file():
        parser.error(f"chromium not found: {args.chromium}")


    results: dict[str, list[tuple[float, int]]] = {}
    try:
        keep = [args.app, args.baseline] + ([Path(args.chromium)] if args.chromium else [])
        with harness.Sandbox(keep_paths=keep) as sandbox:
            programs = {
                "app": ([str(args.app)], {}),
                "app_accelerated": ([str(args.app)], {"SHELL_RENDERING": "accelerated"}),
                "baseline": ([str(args.baseline), harness.BACK_OFFICE_URL], {}),
            }
            if args.chromium:
                spki = spki_hash(sandbox.certificates.cert)
                programs["chromium"] = (
                    lambda home: chromium_argv(Path(args.chromium), home.root / "chromium", spki), {})
            results = {name: [] for name in programs}
            for round_ in range(args.warmup + args.runs):
                for name, (command, env) in programs.items():
                    paint, pss = measure(sandbox, name, command, env, args.settle, args.timeout)
                    measured = round_ >= args.warmup
                    if measured:
                        results[name].append((paint, pss))
                    if args.verbose:
                        print(f"{'run' if measured else 'warm-up'} {name}: first paint "
                              f"{paint:.0f} ms, PSS {pss / 1024:.1f} MiB", file=sys.stderr)
    except harness.HarnessError as e:
        print(f"startup_memory: {e}", file=sys.stderr)
        return 1

    paint = {name: statistics.median(p for p, _ in runs) for name, runs in results.items()}
    pss = {name: statistics.median(m for _, m in runs) / 1024 for name, runs in results.items()}
    for name in results:
        print(f"startup_first_paint_{name}_ms: {paint[name]:.0f}")
    print(f"startup_first_paint_ratio: {paint['app'] / paint['baseline']:.3f}")
    if "chromium" in paint:
        print(f"startup_first_paint_vs_chromium: {paint['app'] / paint['chromium']:.3f}")
    for name in results:
        print(f"memory_pss_{name}_mib: {pss[name]:.1f}")
    print(f"memory_pss_ratio: {pss['app'] / pss['baseline']:.3f}")
    if "chromium" in pss:
        print(f"memory_pss_vs_chromium: {pss['app'] / pss['chromium']:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
