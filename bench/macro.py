"""What every macro benchmark shares: the programs it runs, given by option or environment, and
its move into the end-to-end sandbox (tests/e2e/harness.py) before it measures anything."""

from __future__ import annotations

import argparse
import os
import sys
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
