"""What every macro benchmark shares: the programs it runs, given by option or environment, and
its move into the end-to-end sandbox (tests/e2e/harness.py) before it measures anything."""

from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import harness  # noqa: E402

# option name: (environment variable, default path in the build tree)
PROGRAMS = {
    "app": ("VELKO_BINARY", REPO / "build" / "src" / "velko-desktop"),
    "baseline": ("BASELINE_BINARY", REPO / "build" / "bench" / "baseline" / "baseline"),
}


def add_program_options(parser: argparse.ArgumentParser, *names: str) -> None:
    for name in names:
        variable, default = PROGRAMS[name]
        parser.add_argument(f"--{name}", type=Path, default=Path(os.environ.get(variable) or default))


def parse_and_enter_sandbox(parser: argparse.ArgumentParser, argv: list[str], script: str,
                            *programs: str) -> argparse.Namespace:
    """The options, with each program's path made absolute and checked; then, outside the
    sandbox, the script runs again inside it (this call does not return there)."""
    args = parser.parse_args(argv)
    for name in programs:
        path = getattr(args, name).resolve()
        if not path.is_file():
            parser.error(f"{name} program not found: {path} (build it, or pass --{name})")
        setattr(args, name, path)
    if not harness.in_sandbox():
        harness.reexec_in_sandbox([harness.PYTHON, str(Path(script).resolve()), *argv])
    harness.end_on_sigterm()
    return args


def tree_private_kib(pid: int) -> int:
    """The anonymous and shared-memory part of the PSS of pid and all its descendants, in KiB:
    what the programs themselves allocate. The rest of PSS is file pages (libraries), shared out
    among every process that maps them, so it moves whenever other processes of the machine
    (another WebKit program, a build) start or end: noise that a reading of a leak must not
    count."""
    total = 0
    for member in [pid] + harness.descendants(pid):
        try:
            lines = Path(f"/proc/{member}/smaps_rollup").read_text().splitlines()
        except OSError:
            continue
        for line in lines:
            if line.startswith(("Pss_Anon:", "Pss_Shmem:")):
                total += int(line.split()[1])
    return total


def settled_memory_kib(process, span_kib: int = 512, readings: int = 5, interval: float = 1.0,
                       timeout: float = 120.0) -> tuple[int, bool]:
    """The process tree's private memory (tree_private_kib) once it has stopped moving: read
    every `interval` seconds until `readings` readings in a row lie within `span_kib`, then the
    last one, and whether it settled before `timeout`. JavaScriptCore collects garbage on a timer
    once allocation stops, and later on a busy machine: a reading at a fixed time after the work
    may still hold tens of MiB of garbage, and a reading taken once the memory stops moving does
    not."""
    window: list[int] = []
    deadline = time.monotonic() + timeout
    while True:
        window = (window + [tree_private_kib(process.pid)])[-readings:]
        if len(window) == readings and max(window) - min(window) <= span_kib:
            return window[-1], True
        if time.monotonic() >= deadline:
            return window[-1], False
        time.sleep(interval)
