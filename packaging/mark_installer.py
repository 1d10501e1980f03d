#!/usr/bin/python3
"""Writes the package kind into an executable's installer marker.

The marker is 27 bytes in the executable's data: "#shell-bundle-type:" and 8 bytes of kind,
padded with "." ("deb.....", "appimage"). The prefix must occur exactly once, so that nothing
else is overwritten; the file keeps its size and mode.

    mark_installer.py EXECUTABLE KIND
"""

import sys
from pathlib import Path

PREFIX = b"#shell-bundle-type:"
KIND_LENGTH = 8
KINDS = ("nsis", "msi", "deb", "rpm", "appimage")


def mark(executable: Path, kind: str) -> None:
    if kind not in KINDS:
        raise SystemExit(f"mark_installer: unknown package kind {kind!r} (known: {', '.join(KINDS)})")
    data = bytearray(executable.read_bytes())
    first = data.find(PREFIX)
    if first < 0:
        raise SystemExit(f"mark_installer: no installer marker in {executable}")
    if data.find(PREFIX, first + 1) >= 0:
        raise SystemExit(f"mark_installer: more than one installer marker in {executable}")
    start = first + len(PREFIX)
    data[start:start + KIND_LENGTH] = kind.encode().ljust(KIND_LENGTH, b".")
    with open(executable, "r+b") as f:  # in place: the mode stays
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.strip().splitlines()[-1].strip())
    mark(Path(sys.argv[1]), sys.argv[2])
