"""Cookies across a restart: a login meant to last survives "Quit Velko" and a new start with the
same home; a session cookie and an expired one do not.

The application quits through the tray menu (the velko fixture). The cookie store is
$XDG_DATA_HOME/app.velko.desktop/cookies.sqlite.
"""

import os
import sqlite3
import time

from harness import BACK_OFFICE_URL, Response, wait_until

LOGIN = "https://admin.velko.app/__login"
SHORT_LIFE = 1  # seconds

# The back office's answer to a login: a login cookie for a day, a session cookie, one that lives
# a second and one that has already expired.
LOGIN_COOKIES = [
    "sid=abc123; Max-Age=86400; Secure; Path=/",
    "tab=7; Secure; Path=/",
    f"brief=1; Max-Age={SHORT_LIFE}; Secure; Path=/",
    "old=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Secure; Path=/",
]
LOG_IN = "fetch('/__login').then(() => harness.report('cookies', document.cookie));"


def cookie_names(header: str) -> dict:
    pairs = [part.strip().split("=", 1) for part in header.split(";") if part.strip()]
    return {name: value for name, value in pairs}


def stored_cookies(path) -> set[str]:
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return {name for (name,) in db.execute("SELECT name FROM moz_cookies")}


def test_a_login_cookie_survives_a_quit_and_a_restart_and_others_do_not(velko, server, home):
    # A folder left open by an earlier version is made private.
    folder = home.data / "app.velko.desktop"
    folder.mkdir(mode=0o755)
    os.chmod(folder, 0o755)
    server.route(LOGIN, lambda _request: Response(204, headers={"Set-Cookie": LOGIN_COOKIES}))
    server.set_script(LOG_IN)

    app, _ = velko.start()
    assert cookie_names(server.wait_report("cookies")) == {"sid": "abc123", "tab": "7", "brief": "1"}
    logged_in = time.time()
    velko.quit(app)

    store = folder / "cookies.sqlite"
    assert stored_cookies(store) == {"sid", "brief"}, "only cookies with a lifetime are written"
    assert os.stat(folder).st_mode & 0o777 == 0o700
    assert os.stat(store).st_mode & 0o777 == 0o600
    assert os.stat(store).st_uid == os.geteuid()

    server.set_script("")
    wait_until(lambda: time.time() > logged_in + SHORT_LIFE + 1, 5, "the short cookie to expire", 0.1)
    loads = server.load_count(BACK_OFFICE_URL)
    app, _ = velko.start()
    first_load = server.requests(BACK_OFFICE_URL, "GET")[loads]
    assert cookie_names(first_load.headers.get("cookie", "")) == {"sid": "abc123"}, \
        "the login cookie is sent with the first request; the session and expired ones are gone"
    velko.quit(app)
