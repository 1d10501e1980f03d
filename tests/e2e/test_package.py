"""The Debian package as a desktop uses it: unpacked into a folder of its own (as dpkg would put
it under /), its desktop entry registered for velko: links, its executable started by
`gio open velko://...`, its window paired with the entry and showing the icon.

The package is built here from the build tree with CPack (VELKO_BUILD_DIR, default build/).
"""

from __future__ import annotations

import os
import re
import subprocess
from pathlib import Path

import pytest

import harness
from harness import ForeignProcess, wait_until

BUILD_DIR = Path(os.environ.get("VELKO_BUILD_DIR") or harness.REPO / "build")
APP_ID = "app.velko.desktop"
LINK_AND_KIND = """
const core = window.__DESKTOP__.core;
Promise.all([core.invoke('plugin:deep-link|get_current'), core.invoke('plugin:app|bundle_type')])
  .then((values) => harness.report('launch', values),
        (error) => harness.report('launch', {error: String(error)}));
"""


@pytest.fixture(scope="module")
def unpacked(tmp_path_factory, sandbox) -> Path:
    """The package's tree, unpacked with dpkg-deb -x, its desktop database updated."""
    if not (BUILD_DIR / "CPackConfig.cmake").is_file() or not (BUILD_DIR / "src" / "velko-desktop").is_file():
        pytest.skip(f"no built application to package in {BUILD_DIR}")
    out = tmp_path_factory.mktemp("deb")
    harness.run(["cpack", "--config", str(BUILD_DIR / "CPackConfig.cmake"), "-G", "DEB", "-B", str(out)],
                timeout=300)
    [deb] = out.glob("*.deb")
    root = tmp_path_factory.mktemp("root")
    harness.run(["dpkg-deb", "-x", str(deb), str(root)])
    harness.run(["update-desktop-database", str(root / "usr/share/applications")])
    return root


def desktop_env(root: Path) -> dict:
    """Where a desktop finds the package: its applications and icons, its executable on PATH."""
    return {"XDG_DATA_DIRS": f"{root}/usr/share:/usr/local/share:/usr/share",
            "PATH": f"{root}/usr/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}


def running_copies(executable: Path) -> list[int]:
    """Living processes whose executable is this file."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if Path(f"/proc/{entry}/exe").resolve() == executable.resolve():
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def window_pid(display, wid: int) -> int:
    return int(display.property(wid, "_NET_WM_PID"))


def png_argb(png: Path) -> list[int]:
    """The PNG's pixels as 32-bit ARGB numbers, the way _NET_WM_ICON holds them."""
    rgba = subprocess.run(["convert", str(png), "-depth", "8", "RGBA:-"], capture_output=True,
                          check=True).stdout
    return [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]
            for i in range(0, len(rgba), 4)]


def test_a_velko_link_starts_the_packaged_program_once_with_its_icon_and_class(
        unpacked, launch, server, display, home):
    server.set_script(LINK_AND_KIND)
    executable = unpacked / "usr/bin/velko-desktop"
    env = desktop_env(unpacked)

    opener = launch(["gio", "open", "velko://x"], name="gio-open", extra_env=env)
    assert opener.wait(30) == 0, opener.stderr()
    wid = display.wait_window(cls=f"^{re.escape(APP_ID)}$", timeout=60)
    pid = window_pid(display, wid)
    app = ForeignProcess(pid, "velko-desktop (package)")
    try:
        assert Path(f"/proc/{pid}/exe").resolve() == executable.resolve(), "the unpacked executable"
        assert server.wait_report("launch", timeout=60) == [["velko://x"], "deb"]

        # Its web processes load the extension of the package's tree, found from the executable.
        maps = [Path(f"/proc/{p}/maps").read_text() for p in harness.descendants(pid)
                if Path(f"/proc/{p}/maps").exists()]
        loaded = {line.split()[-1] for text in maps for line in text.splitlines()
                  if line.endswith("libshell-web-extension.so")}
        assert loaded == {str(unpacked / "usr/lib/velko-desktop/web-extensions/libshell-web-extension.so")}

        # The window belongs to the desktop entry, and carries the icon the package installs.
        entry = (unpacked / f"usr/share/applications/{APP_ID}.desktop").read_text()
        [wm_class] = re.findall(r"^StartupWMClass=(.*)$", entry, re.M)
        assert display.property(wid, "WM_CLASS") == f'"{APP_ID}", "{wm_class}"'
        icons = display.icons(wid)
        assert [(width, height) for width, height, _ in icons] == [(n, n) for n in (16, 24, 32, 48, 64, 128, 256)]
        for side, _, pixels in icons:
            assert pixels == png_argb(unpacked / f"usr/share/icons/hicolor/{side}x{side}/apps/{APP_ID}.png"), side

        # A second link hands over to the running program, which comes forward, and ends.
        display.minimize(wid)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in display.wm_state(wid), 10, "the window to minimise")
        again = launch(["gio", "open", "velko://y"], name="gio-open-again", extra_env=env)
        assert again.wait(30) == 0, again.stderr()
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in display.wm_state(wid), 15,
                   "the running window to come forward")
        wait_until(lambda: running_copies(executable) == [pid], 15, "the second launch to end")
        assert display.windows(cls=f"^{re.escape(APP_ID)}$") == [wid]
        assert server.reports("launch") == [[["velko://x"], "deb"]], "the page was not reloaded"
    finally:
        helpers = [ForeignProcess(p, "web or network process") for p in harness.descendants(pid)]
        for process in [app, *helpers]:
            process.end()
