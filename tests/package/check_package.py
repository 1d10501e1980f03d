#!/usr/bin/python3
"""Builds the Debian package from a build tree with CPack, and checks it as a distribution would.

    check_package.py --build-dir BUILD --out DIR --version V --icon-sizes "16;24;..."

Checks: the package's control fields (dependencies found by dpkg-shlibdeps); its exact file list
and modes; the desktop entry with desktop-file-validate and the AppStream metadata with
appstreamcli validate --no-net; every hicolor icon's pixel size; the installer marker ("deb" in
the packaged executable, untouched in the build tree's); lintian with no error (its warnings and
notes are printed). Prints one line per check and "N passed, N failed" at the end.
"""

from __future__ import annotations

import argparse
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

PACKAGE = "velko-desktop"
APP_ID = "app.velko.desktop"
MARKER = b"#shell-bundle-type:"


def run(argv: list, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, **kwargs)


def build(build_dir: Path, out: Path) -> Path:
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    done = run(["cpack", "--config", build_dir / "CPackConfig.cmake", "-G", "DEB", "-B", out])
    if done.returncode != 0:
        raise SystemExit(f"cpack failed with status {done.returncode}:\n{done.stdout}{done.stderr}")
    debs = sorted(out.glob("*.deb"))
    if len(debs) != 1:
        raise SystemExit(f"cpack made {len(debs)} packages in {out}, one expected")
    return debs[0]


def expected_files(icon_sizes: list[int]) -> dict[str, str]:
    """Every regular file of the package and its mode."""
    files = {
        "usr/bin/velko-desktop": "-rwxr-xr-x",
        f"usr/lib/{PACKAGE}/application/{PACKAGE}.so": "-rw-r--r--",
        f"usr/lib/{PACKAGE}/web-extensions/libshell-web-extension.so": "-rw-r--r--",
        f"usr/share/applications/{APP_ID}.desktop": "-rw-r--r--",
        f"usr/share/metainfo/{APP_ID}.metainfo.xml": "-rw-r--r--",
        f"usr/share/doc/{PACKAGE}/copyright": "-rw-r--r--",
        f"usr/share/doc/{PACKAGE}/changelog.gz": "-rw-r--r--",
        f"usr/share/man/man1/{PACKAGE}.1.gz": "-rw-r--r--",
    }
    for size in icon_sizes:
        files[f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"] = "-rw-r--r--"
    return files


def png_size(path: Path) -> tuple[int, int]:
    header = path.read_bytes()[:24]
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise ValueError(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


def marker_kind(executable: Path) -> bytes:
    data = executable.read_bytes()
    at = data.find(MARKER)
    assert at >= 0 and data.find(MARKER, at + 1) < 0, f"one installer marker expected in {executable}"
    return data[at + len(MARKER):at + len(MARKER) + 8]


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name: str, problem: str | None, detail: str = "") -> None:
        if problem:
            self.failed += 1
            print(f"FAIL {name}: {problem}")
        else:
            self.passed += 1
            print(f"ok   {name}")
        if detail:
            print("     " + detail.rstrip().replace("\n", "\n     "))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--icon-sizes", required=True, help="the rendered sizes, ';'-separated")
    args = parser.parse_args()
    sizes = [int(s) for s in args.icon_sizes.split(";") if s]

    deb = build(args.build_dir, args.out)
    checks = Checks()
    checks.check("package file name", None if deb.name == f"{PACKAGE}_{args.version}_amd64.deb"
                 else f"{deb.name}, expected {PACKAGE}_{args.version}_amd64.deb")

    fields = {name: run(["dpkg-deb", "-f", deb, name]).stdout.strip()
              for name in ("Package", "Version", "Architecture", "Maintainer", "Depends",
                           "Section", "Description")}
    wrong = {k: v for k, v in {"Package": PACKAGE, "Version": args.version,
                               "Architecture": "amd64"}.items() if fields[k] != v}
    checks.check("control fields", f"{wrong} differ from {fields}" if wrong else None)
    depends = fields["Depends"]
    missing = [lib for lib in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libdbusmenu-glib4",
                               "libnotify4", "libbrotli1", "libc6") if lib not in depends]
    checks.check("dependencies from dpkg-shlibdeps", f"missing {missing}: {depends!r}" if missing else None)

    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    found = {}
    for line in listing:
        parts = line.split(None, 5)
        mode, owner, name = parts[0], parts[1], parts[5].split(" -> ")[0]
        if owner != "root/root":
            found[name] = f"owned by {owner}"
        elif mode.startswith("-"):
            found[name.removeprefix("./")] = mode
    expected = expected_files(sizes)
    extra = sorted(set(found) - set(expected))
    lacking = sorted(set(expected) - set(found))
    modes = {n: found[n] for n in expected if n in found and found[n] != expected[n]}
    checks.check("file list", (f"extra: {extra}; missing: {lacking}; modes: {modes}"
                               if extra or lacking or modes else None))

    root = Path(tempfile.mkdtemp(prefix="velko-deb-"))
    try:
        run(["dpkg-deb", "-x", deb, root], check=True)
        entry = root / "usr/share/applications" / f"{APP_ID}.desktop"
        # The validator of the release the package is built on: any error it reports fails.
        done = run(["desktop-file-validate", entry])
        said = (done.stdout + done.stderr).strip()
        failed = done.returncode != 0 or ": error: " in said
        checks.check("desktop-file-validate", (said or f"status {done.returncode}") if failed else None,
                     "" if failed else said)
        metainfo = root / "usr/share/metainfo" / f"{APP_ID}.metainfo.xml"
        done = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
        checks.check("appstreamcli validate --no-net",
                     (done.stdout + done.stderr).strip() if done.returncode else None,
                     "" if done.returncode else (done.stdout + done.stderr).strip())

        wrong_sizes = []
        for size in sizes:
            icon = root / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
            if icon.exists() and png_size(icon) != (size, size):
                wrong_sizes.append(f"{icon.name} in {size}x{size} is {png_size(icon)}")
        checks.check("icon sizes", "; ".join(wrong_sizes) or None)

        # The marker is the application's, in the module the launcher loads.
        packaged = marker_kind(root / f"usr/lib/{PACKAGE}/application/{PACKAGE}.so")
        built = marker_kind(args.build_dir / "src" / f"{PACKAGE}.so")
        checks.check("installer marker", None if (packaged, built) == (b"deb.....", b"........")
                     else f"packaged {packaged!r}, build tree {built!r}")
    finally:
        shutil.rmtree(root, ignore_errors=True)

    done = run(["lintian", "--no-tag-display-limit", "--display-info", deb])
    tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
    errors = [line for line in tags if line.startswith("E:")]
    if done.returncode not in (0, 1) or done.stderr.strip() and not tags:
        errors.append(f"lintian failed with status {done.returncode}: {done.stderr.strip()}")
    checks.check("lintian without errors", "\n".join(errors) or None,
                 "\n".join(line for line in tags if not line.startswith("E:")))

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
