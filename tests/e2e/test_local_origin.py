"""The local origin app://app.localhost and the fallback page it serves, in the real program.

The main window never navigates to the local origin (the navigation policy refuses it, see
test_navigation.py), but a frame may show it: a back-office stand-in page frames it here. The
served bytes themselves are checked at unit level (tests/unit/app_test.cpp), since no page of
another origin can read them.
"""

import gi

from harness import BACK_OFFICE_URL, wait_until

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

NAVY = (0x0b, 0x1a, 0x2b)
PALE = (0xea, 0xf2, 0xf8)
WHITE = (255, 255, 255)


def close_to(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class Picture:
    """The pixels of a PNG."""

    def __init__(self, path):
        self._pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path))
        self.width, self.height = self._pixbuf.get_width(), self._pixbuf.get_height()
        self._data = self._pixbuf.get_pixels()
        self._stride, self._step = self._pixbuf.get_rowstride(), self._pixbuf.get_n_channels()

    def at(self, x, y):
        i = y * self._stride + x * self._step
        return tuple(self._data[i:i + 3])

    def bounds_not(self, colour, tolerance=12):
        """The smallest (left, top, right, bottom) holding every pixel unlike colour."""
        xs, ys = [], []
        for y in range(self.height):
            for x in range(0, self.width, 2):
                if not close_to(self.at(x, y), colour, tolerance):
                    xs.append(x)
                    ys.append(y)
        return min(xs), min(ys), max(xs), max(ys)


def frame_page(*frames):
    """A back-office page showing the given (address, style) frames."""
    tags = "".join(f'<iframe src="{src}" style="position:fixed;border:0;{style}"></iframe>'
                   for src, style in frames)
    return ("<!doctype html><html><head><meta charset=utf-8><title>frames</title>"
            "<style>html,body{margin:0;height:100%;overflow:hidden;background:#fff}</style>"
            f'<script src="/__harness.js"></script></head><body>{tags}</body></html>')


def test_the_fallback_page_shows_its_notice_centred_on_navy(server, start_app, display, recorder,
                                                            screenshot):
    server.serve(BACK_OFFICE_URL, frame_page(
        ("app://app.localhost/index.html", "left:0;top:0;width:100%;height:100%")))
    app, window = start_app()
    server.wait_report("load:admin.velko.app/admin", timeout=60)
    display.wait_colour(window, NAVY, tolerance=3)

    client = display.geometry(window)
    assert (client.width, client.height) == (1280, 820)
    picture = Picture(screenshot("fallback-page", window))
    assert (picture.width, picture.height) == (1280, 820)
    for corner in ((2, 2), (1277, 2), (2, 817), (1277, 817)):
        assert close_to(picture.at(*corner), NAVY), corner
    left, top, right, bottom = picture.bounds_not(NAVY)
    assert abs((left + right) / 2 - 640) <= 8, "the notice is centred across"
    assert abs((top + bottom) / 2 - 410) <= 8, "the notice is centred down"
    assert 400 < right - left < 1280 - 48 and 30 < bottom - top < 120, "a heading over one line"
    text = [picture.at(x, y) for y in range(top, bottom + 1) for x in range(left, right + 1, 2)]
    assert any(close_to(colour, PALE, 8) for colour in text), "the heading is pale blue-white"
    assert recorder.calls() == []


def test_the_local_origin_serves_the_fallback_page_and_nothing_else(server, start_app, display):
    frames = [("app://app.localhost/index.html", "left:0;top:0;width:400px;height:300px"),
              ("app://app.localhost/missing.html", "left:420px;top:0;width:400px;height:300px"),
              ("app://app.localhost/", "left:840px;top:0;width:400px;height:300px"),
              ("app://other.localhost/index.html", "left:0;top:320px;width:400px;height:300px")]
    server.serve(BACK_OFFICE_URL, frame_page(*frames))
    app, window = start_app()
    server.wait_report("load:admin.velko.app/admin", timeout=60)
    display.wait_colour(window, WHITE)
    client = display.geometry(window)

    def centre(style):
        values = dict(part.split(":") for part in style.split(";") if part)
        return (client.x + int(values["left"].rstrip("px") or 0) + 200,
                client.y + int(values["top"].rstrip("px") or 0) + 150)

    wait_until(lambda: close_to(display.colour_at(*centre(frames[0][1])), NAVY), 30,
               "the fallback page in its frame")
    for address, style in frames[1:]:
        assert not close_to(display.colour_at(*centre(style)), NAVY), address
