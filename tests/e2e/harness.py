#!/usr/bin/python3
"""A sandbox in which a desktop program runs for real and touches nothing on the host.

The sandbox is built inside fresh network, mount and process namespaces (the caller
re-executes itself there with reexec_in_sandbox) and holds:

  - a loopback-only network where the product's hosts, the payment and backend services
    and a few outside hosts all resolve to 127.0.0.1 (a hosts file bind-mounted over
    /etc/hosts);
  - a throwaway certificate authority, trusted through a CA bundle bind-mounted over
    /etc/ssl/certs/ca-certificates.crt, and a server certificate for all those hosts;
  - BackOffice: an HTTPS (:443) and HTTP (:80) server playing the back office and the
    outside sites, serving tests/e2e/site/<host>/ and recording what it is asked;
  - an X server (Xvfb) with openbox as window manager, and a private session bus;
  - per program run, a fresh HOME with XDG folders and a recorder registered as the
    default handler of http, https, mailto and tel, and of folders.

Standalone use (what `make run` does on a headless machine):

    python3 tests/e2e/harness.py run [--screenshot PATH [--after SECONDS]] -- COMMAND...

Needs root (or unprivileged user namespaces) and the Debian packages listed in
TOOL_PACKAGES. Every process the sandbox starts is ended by its id; the sandbox's first
process reaps whatever ends in it, and when it ends, the kernel ends whatever is left in its
process namespace. /tmp in the sandbox is a tmpfs of its own (X sockets and lock files, the
sandbox's working folder), so nothing of a run stays behind on the host, however it ends.
"""

from __future__ import annotations

import argparse
import contextlib
import http.server
import json
import mimetypes
import os
import pwd
import re
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable

from wayland_relay import WaylandRelay

PYTHON = "/usr/bin/python3"  # the python3 first on PATH may lack Debian's modules (gi, dbusmock)
HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
SITE = HERE / "site"
SANDBOX_ENV = "VELKO_E2E_SANDBOX"

BACK_OFFICE_HOST = "admin.velko.app"
BACK_OFFICE_URL = f"https://{BACK_OFFICE_HOST}/admin"
# The back office stand-in's background; a program has painted the page once this colour
# covers its window. Chosen to appear nowhere else on the screen.
BACK_OFFICE_RGB = (23, 107, 135)
# What /__export serves: text with non-ASCII letters and line ends, then every byte value, so
# that a saved copy matches only when it was written byte for byte.
EXPORT_BYTES = "id;name;total\r\n1;Zoë Müller;12.50\r\n2;Øyvind;7\r\n".encode() + bytes(range(256))

# Every name the sandbox resolves (to 127.0.0.1) and the server certificate covers.
PRODUCT_HOSTS = ["velko.app", "admin.velko.app", "www.velko.app", "app.velko.app",
                 "x.velko.app", "deep.sub.velko.app"]
SERVICE_HOSTS = ["checkout.stripe.com", "js.stripe.com", "stripe.com",
                 "abc.supabase.co", "supabase.co"]
OUTSIDE_HOSTS = ["evil.test", "velko.app.evil.test", "evilvelko.app", "xstripe.com",
                 "xsupabase.co", "example.test", "outside.test"]
HOSTS = PRODUCT_HOSTS + SERVICE_HOSTS + OUTSIDE_HOSTS
# Names that resolve to an address no connection reaches (TEST-NET-1: the sandbox has no route
# there), so that a load of them fails at once at the network level.
DEAD_HOSTS = ["dead.velko.app"]

SCREEN_SIZE = (1920, 1080)

TOOL_PACKAGES = {
    "unshare": "util-linux", "mount": "mount", "ip": "iproute2", "openssl": "openssl",
    "Xvfb": "xvfb", "openbox": "openbox", "weston": "weston", "wmctrl": "wmctrl", "xdotool": "xdotool",
    "xwininfo": "x11-utils", "xprop": "x11-utils", "xkill": "x11-utils", "import": "imagemagick",
    "convert": "imagemagick", "dbus-daemon": "dbus", "gio": "libglib2.0-bin",
    "gdbus": "libglib2.0-bin",
}


class HarnessError(RuntimeError):
    """The sandbox could not be built or a wait ran out; the message says which."""


def require_tools(*names: str) -> None:
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        packages = sorted({TOOL_PACKAGES.get(n, "?") for n in missing})
        raise HarnessError(f"missing tools: {', '.join(missing)} "
                           f"(Debian packages: {', '.join(packages)}; see scripts/setup.sh)")


def whole_lines(text: str) -> list[str]:
    """The lines of text that end in a newline (with it): a line still being written by a
    peer is left out."""
    lines = text.splitlines(keepends=True)
    return lines if not lines or lines[-1].endswith("\n") else lines[:-1]


def wait_until(predicate: Callable[[], object], timeout: float, what: str,
               interval: float = 0.05):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def run(argv: list[str], env: dict | None = None, timeout: float = 30, check: bool = True,
        input: str | None = None) -> subprocess.CompletedProcess:
    """Runs a short helper command, with a timeout and its output in the error message."""
    try:
        done = subprocess.run(argv, env=env, input=input, capture_output=True, text=True,
                              timeout=timeout, stdin=None if input is not None else subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        raise HarnessError(f"{argv[0]} did not finish within {timeout:g} s: {argv}") from e
    except FileNotFoundError as e:
        require_tools(argv[0])
        raise HarnessError(f"cannot run {argv[0]}: {e}") from e
    if check and done.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} failed with status {done.returncode}: "
                           f"{done.stderr.strip() or done.stdout.strip()}")
    return done


# ----------------------------------------------------------------------------------------
# Namespaces

def in_sandbox() -> bool:
    return os.environ.get(SANDBOX_ENV) == "1"


def reexec_in_sandbox(argv: list[str]) -> None:
    """Runs argv in fresh network, mount and pid namespaces, then exits with its status.

    The sandbox's first process is sandbox_init, which starts argv and reaps every orphan;
    when argv ends, so does the sandbox: the kernel ends everything else it started, and its
    private /tmp goes with its mount namespace. unshare(1) ignores SIGTERM while it waits, so
    this process stays as a thin parent that passes SIGTERM and SIGHUP on to the sandbox; if
    this process is killed outright, unshare and then the sandbox are killed too.
    """
    require_tools("unshare")
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc",
               "--kill-child"]
    if os.geteuid() != 0:
        command.append("--map-root-user")
    env = dict(os.environ, **{SANDBOX_ENV: "1"})
    sys.stdout.flush()
    sys.stderr.flush()
    init = [PYTHON, str(Path(__file__).resolve()), INIT_ACTION, "--"]
    child = subprocess.Popen(command + ["--"] + init + argv, env=env, preexec_fn=_die_with_parent)

    def forward(_signum, _frame):
        for pid in _children(child.pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGTERM)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGHUP, forward)
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # a terminal's Ctrl-C reaches the sandbox itself
    status = child.wait()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status if status >= 0 else 128 - status)


INIT_ACTION = "sandbox-init"


def sandbox_init(argv: list[str]) -> int:
    """The sandbox's first process: starts argv, passes SIGTERM and SIGHUP on to it, and
    reaps every process of the sandbox that ends (orphans are re-parented to the first
    process, and would stay as zombies). Returns argv's exit status once argv has ended."""
    main_pid = None

    def forward(_signum, _frame):
        if main_pid:  # not in the forked child before its exec
            with contextlib.suppress(ProcessLookupError):
                os.kill(main_pid, signal.SIGTERM)

    # Installed before the fork, so that no signal falls between: a first process ignores
    # the signals it has no handler for.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, forward)
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # a terminal's Ctrl-C reaches argv itself
    pid = os.fork()
    if pid == 0:
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(sig, signal.SIG_DFL)
        try:
            os.execv(argv[0], argv)
        except OSError as e:
            print(f"harness: cannot start {argv[0]}: {e}", file=sys.stderr, flush=True)
        os._exit(127)
    main_pid = pid
    while True:
        try:
            ended, status = os.waitpid(-1, 0)
        except ChildProcessError:
            return 1
        if ended == main_pid:
            code = os.waitstatus_to_exitcode(status)
            return code if code >= 0 else 128 - code


def _die_with_parent() -> None:
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _children(pid: int) -> list[int]:
    with contextlib.suppress(OSError):
        return [int(c) for c in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    return []


def _tmp_entries(paths: Iterable[Path]) -> list[str]:
    """The names of the entries of /tmp that paths lie in (or are)."""
    tmp = Path("/tmp")
    names = set()
    for path in paths:
        path = Path(path).resolve()
        if path.is_relative_to(tmp) and path != tmp:
            names.add(path.relative_to(tmp).parts[0])
    return sorted(names)


def _private_tmp(keep: Iterable[Path]) -> None:
    """A tmpfs of the sandbox's own on /tmp: X sockets and lock files, and every temporary
    file, stay in the sandbox and go with it, however it ends. Entries of the host's /tmp
    that keep lies in (a checkout there, say) are bound back at their own paths, reached
    through a descriptor of the host's /tmp taken before it is covered."""
    keep = [Path(p).resolve() for p in keep]
    names = _tmp_entries(keep)
    host_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
    try:
        for path in keep:
            if path.parent == Path("/tmp") and not path.exists():
                path.touch()  # an output file to be, directly in /tmp (a screenshot)
        run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=2g", "velko-e2e-tmp", "/tmp"])
        for name in names:
            source = Path(f"/proc/self/fd/{host_tmp}", name)
            target = Path("/tmp", name)
            if not source.exists():
                source.mkdir(parents=True)  # a folder that an output will be written into
            if source.is_dir():
                target.mkdir()
            else:
                target.touch()
            _bind(source, target)
    finally:
        os.close(host_tmp)


def _bind(source: Path, target: Path) -> None:
    # The system call itself: mount(8) would resolve /proc/self/fd/N to the covered path.
    import ctypes
    MS_BIND, MS_REC = 4096, 16384
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mount(os.fsencode(source), os.fsencode(target), None, MS_BIND | MS_REC, None) != 0:
        error = ctypes.get_errno()
        raise HarnessError(f"cannot bind {source} at {target}: {os.strerror(error)}")


def _bind_system_files(hosts_file: Path, ca_bundle: Path) -> None:
    run(["mount", "--bind", str(hosts_file), "/etc/hosts"])
    system_bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    if not system_bundle.exists():
        raise HarnessError(f"{system_bundle} is missing (Debian package ca-certificates)")
    run(["mount", "--bind", str(ca_bundle), str(system_bundle)])


def _loopback_network() -> None:
    run(["ip", "link", "set", "lo", "up"])
    # Without a second loopback address glibc's address-config rule makes every
    # name lookup of WebKit fail.
    run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"])


def hosts_file_text() -> str:
    lines = ["127.0.0.1 localhost", "::1 localhost ip6-localhost ip6-loopback"]
    lines += [f"127.0.0.1 {h}" for h in HOSTS]
    lines += [f"192.0.2.1 {h}" for h in DEAD_HOSTS]
    return "\n".join(lines) + "\n"


# ----------------------------------------------------------------------------------------
# Certificates

@dataclass
class Certificates:
    ca: Path
    cert: Path
    key: Path
    bundle: Path


def make_certificates(folder: Path) -> Certificates:
    """A throwaway CA, a server certificate for every sandbox host, and the CA bundle."""
    require_tools("openssl")
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca = folder / "ca.key", folder / "ca.pem"
    key, csr, cert = folder / "server.key", folder / "server.csr", folder / "server.pem"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run(["openssl", "req", "-x509", "-new", *ec, "-keyout", str(ca_key), "-out", str(ca),
         "-days", "3", "-subj", "/CN=Velko e2e throwaway CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-new", *ec, "-keyout", str(key), "-out", str(csr),
         "-subj", f"/CN={BACK_OFFICE_HOST}"])
    names = ",".join([f"DNS:{h}" for h in HOSTS] + ["IP:127.0.0.1"])
    extensions = folder / "server.ext"
    extensions.write_text(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\n"
                          "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca), "-CAkey", str(ca_key),
         "-CAcreateserial", "-days", "3", "-out", str(cert), "-extfile", str(extensions)])
    bundle = folder / "ca-certificates.crt"
    system = Path("/etc/ssl/certs/ca-certificates.crt")
    bundle.write_text((system.read_text() if system.exists() else "") + "\n" + ca.read_text())
    return Certificates(ca=ca, cert=cert, key=key, bundle=bundle)


# ----------------------------------------------------------------------------------------
# The back office stand-in

@dataclass
class Request:
    """One request as the server saw it."""
    time: float
    scheme: str
    method: str
    host: str
    path: str      # without the query
    query: str
    headers: dict
    body: bytes = b""

    @property
    def url(self) -> str:
        return f"{self.scheme}://{self.host}{self.path}" + (f"?{self.query}" if self.query else "")

    def param(self, name: str, default: str | None = None) -> str | None:
        values = urllib.parse.parse_qs(self.query).get(name)
        return values[0] if values else default


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict = field(default_factory=dict)  # a list value sends the header once per item


Handler = Callable[[Request], "Response | str | bytes"]


def _split_url(url: str) -> tuple[str, str]:
    parts = urllib.parse.urlsplit(url if "://" in url else "https://" + url)
    return (parts.hostname or "").lower(), parts.path or "/"


class BackOffice:
    """HTTPS on :443 and HTTP on :80 for every sandbox host.

    Serves SITE/<host>/<path> ("/x" also tries "x.html" and "x/index.html"); a host with
    no folder there is an outside site, served from SITE/_default. Every response has
    "Cache-Control: no-store", so that each page load reaches the server. Built in on
    every host:
      POST /__report/<key>   a page posts a JSON value; wait_report(key) returns it
      GET  /__redirect?to=U  302 to U
      GET  /__status/<code>  an empty response with that status
      GET  /__export?name=N  a report export (EXPORT_BYTES) served as an attachment named N
                             (default "report.csv")
      GET  /__harness.js     report(key, value) for pages, and a report of the page's load
                             under "load:<host><path>"
      GET  /__test.js        the script a test set with set_script(js, host) (default empty)
    A test can replace any (host, path) with serve() or route().
    """

    def __init__(self, certificates: Certificates, https_port: int = 443, http_port: int = 80,
                 address: str = "0.0.0.0"):
        self._certificates = certificates
        self._ports = (https_port, http_port)
        self._address = address
        self._lock = threading.Condition()
        self._servers: list[socketserver.BaseServer] = []
        self._threads: list[threading.Thread] = []
        self.refused_handshakes = 0
        self.reset()

    # -- control ------------------------------------------------------------------------
    def _count_refused_handshake(self) -> None:
        with self._lock:
            self.refused_handshakes += 1
            self._lock.notify_all()

    def wait_refused_handshakes(self, count: int, timeout: float) -> None:
        """Waits until `count` TLS handshakes have failed since the start (a client refusing the
        certificate, for one)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while self.refused_handshakes < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(f"timed out after {timeout:g} s waiting for {count} refused "
                                       f"handshakes (seen {self.refused_handshakes})")
                self._lock.wait(left)

    @property
    def listening(self) -> bool:
        return bool(self._servers)

    def start(self, certificates: Certificates | None = None) -> None:
        """Listens on both ports; HTTPS with certificates instead of the sandbox's own when
        given (e.g. make_certificates() of a CA that nobody trusts)."""
        certificates = certificates or self._certificates
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificates.cert, certificates.key)
        context.set_alpn_protocols(["http/1.1"])
        https_port, http_port = self._ports
        for scheme, port in (("https", https_port), ("http", http_port)):
            try:
                server = _Server((self._address, port), self, scheme,
                                 context if scheme == "https" else None)
            except OSError as e:
                self.stop()
                raise HarnessError(f"back office cannot listen on port {port}: {e}") from e
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                      name=f"back-office-{scheme}", daemon=True)
            thread.start()
            self._servers.append(server)
            self._threads.append(thread)

    def stop(self) -> None:
        for server in self._servers:
            server.shutdown()
            server.server_close()
        for thread in self._threads:
            thread.join(timeout=5)
        self._servers.clear()
        self._threads.clear()

    def reset(self) -> None:
        """Forgets requests, reports, replaced pages and scripts (between tests)."""
        with self._lock:
            self._log: list[Request] = []
            self._reports: list[tuple[str, object, Request]] = []
            self._routes: dict[tuple[str, str], Handler] = {}
            self._scripts: dict[str, str] = {}

    # -- what a test sets up ------------------------------------------------------------
    def route(self, url: str, handler: Handler) -> None:
        """Answers GET/POST of url (host and path; any query) with handler(request)."""
        with self._lock:
            self._routes[_split_url(url)] = handler

    def serve(self, url: str, body: str | bytes, content_type: str = "text/html; charset=utf-8",
              status: int = 200, headers: dict | None = None) -> None:
        self.route(url, lambda _r: Response(status, body, content_type, dict(headers or {})))

    def set_script(self, script: str, host: str = BACK_OFFICE_HOST) -> None:
        """The script that pages of host load from /__test.js (the stand-in pages do)."""
        with self._lock:
            self._scripts[host] = script

    # -- what a test reads --------------------------------------------------------------
    def requests(self, url: str | None = None, method: str | None = None) -> list[Request]:
        """Requests so far, optionally only those to url's host and path."""
        want = _split_url(url) if url else None
        with self._lock:
            return [r for r in self._log
                    if (want is None or (r.host, r.path) == want)
                    and (method is None or r.method == method)]

    def wait_request(self, url: str, timeout: float = 30, method: str = "GET",
                     count: int = 1) -> Request:
        found = self._wait(lambda: self.requests(url, method), count, timeout,
                           f"{method} {url} to reach the server")
        return found

    def load_count(self, url: str) -> int:
        """How many times url (host and path) was fetched with GET."""
        return len(self.requests(url, "GET"))

    def reports(self, key: str) -> list:
        with self._lock:
            return [value for k, value, _ in self._reports if k == key]

    def report_requests(self, key: str) -> list[Request]:
        with self._lock:
            return [request for k, _, request in self._reports if k == key]

    def wait_report(self, key: str, timeout: float = 30, count: int = 1):
        """The count-th value posted under key, waiting for it."""
        return self._wait(lambda: self.reports(key), count, timeout, f"report {key!r}")

    def _wait(self, current: Callable[[], list], count: int, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                items = current()
                if len(items) >= count:
                    return items[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessError(f"timed out after {timeout:g} s waiting for {what} "
                                       f"(seen {len(items)} of {count})")
                self._lock.wait(min(left, 0.5))

    # -- serving ------------------------------------------------------------------------
    def _handle(self, handler: "_RequestHandler") -> None:
        parts = urllib.parse.urlsplit(handler.path)
        host = re.sub(r":\d+$", "", (handler.headers.get("Host") or "")).lower()
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length) if length > 0 else b""
        request = Request(time.time(), handler.server.scheme, handler.command, host,
                          urllib.parse.unquote(parts.path) or "/", parts.query,
                          {k.lower(): v for k, v in handler.headers.items()}, body)
        with self._lock:
            self._log.append(request)
            route = self._routes.get((host, request.path))
            self._lock.notify_all()
        try:
            if handler.command == "OPTIONS":
                response = Response(204)
            elif route is not None:
                response = route(request)
            else:
                response = self._builtin(request)
        except Exception as e:  # a broken test handler must not kill the server thread
            response = Response(500, f"handler error: {e!r}", "text/plain; charset=utf-8")
        if isinstance(response, (str, bytes)):
            response = Response(200, response)
        self._send(handler, response)

    def _builtin(self, request: Request) -> Response:
        path = request.path
        if path.startswith("/__report"):
            key = path[len("/__report/"):] if path.startswith("/__report/") else request.param("key", "")
            try:
                value = json.loads(request.body or b"null")
            except ValueError:
                value = request.body.decode("utf-8", "replace")
            with self._lock:
                self._reports.append((key, value, request))
                self._lock.notify_all()
            return Response(204)
        if path == "/__redirect":
            return Response(302, headers={"Location": request.param("to", "/")})
        if path == "/__export":
            name = request.param("name", "report.csv")
            quoted = name.replace("\\", "\\\\").replace('"', '\\"')
            plain = quoted.encode("ascii", "replace").decode().replace("?", "_")
            disposition = f'attachment; filename="{plain}"'
            if not name.isascii():
                disposition += "; filename*=UTF-8''" + urllib.parse.quote(name, safe="")
            return Response(200, EXPORT_BYTES, "text/csv; charset=utf-8",
                            {"Content-Disposition": disposition})
        if path.startswith("/__status/"):
            return Response(int(path.rsplit("/", 1)[1] or 500), "", "text/plain")
        if path == "/__harness.js":
            return Response(200, _HARNESS_JS, "text/javascript; charset=utf-8")
        if path == "/__test.js":
            with self._lock:
                script = self._scripts.get(request.host, "")
            return Response(200, script, "text/javascript; charset=utf-8")
        if request.method not in ("GET", "HEAD"):
            return Response(405, "method not allowed", "text/plain")
        file = _site_file(request.host, path)
        if file is None:
            return Response(404, f"<!doctype html><title>Not found</title><h1>Not found: {path}</h1>")
        content_type = mimetypes.guess_type(file.name)[0] or "application/octet-stream"
        if content_type.startswith("text/") or content_type.endswith("javascript"):
            content_type += "; charset=utf-8"
        return Response(200, file.read_bytes(), content_type)

    @staticmethod
    def _send(handler: "_RequestHandler", response: Response) -> None:
        body = response.body.encode() if isinstance(response.body, str) else response.body
        handler.send_response(response.status)
        headers = {"Content-Type": response.content_type, "Cache-Control": "no-store",
                   "Access-Control-Allow-Origin": "*",
                   "Access-Control-Allow-Headers": "*", **response.headers}
        for name, value in headers.items():
            for one in value if isinstance(value, list) else [value]:
                handler.send_header(name, one)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        if handler.command != "HEAD":
            handler.wfile.write(body)


def _site_file(host: str, path: str) -> Path | None:
    """SITE/<host>/<path> for hosts with a folder; any other host is an outside site,
    served from SITE/_default (its index.html for every unknown path)."""
    relative = path.lstrip("/")
    if ".." in Path(relative).parts:
        return None
    own = (SITE / host) if host and (SITE / host).is_dir() else None
    base = (own or SITE / "_default") / relative
    for candidate in (base, base.with_name(base.name + ".html") if relative else base,
                      base / "index.html"):
        if candidate.is_file():
            return candidate
    return None if own else SITE / "_default" / "index.html"


_HARNESS_JS = """\
// Served by the test server on every host: lets a page hand results to the test.
window.harness = {
  report(key, value) {
    return fetch('/__report/' + encodeURIComponent(key), {
      method: 'POST', body: JSON.stringify(value === undefined ? null : value), keepalive: true,
    });
  },
};
harness.report('load:' + location.host + location.pathname,
               {href: location.href, time: Date.now(), referrer: document.referrer});
"""


class _RequestHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelkoBackOfficeStandIn/1"
    timeout = 30

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.settimeout(10)
            try:
                self.connection.do_handshake()
            except (ConnectionError, ssl.SSLError, TimeoutError, socket.timeout):
                self.server.office._count_refused_handshake()
                raise
            self.connection.settimeout(self.timeout)

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, TimeoutError, socket.timeout):
            self.close_connection = True

    def _any(self):
        self.server.office._handle(self)

    do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = do_DELETE = _any

    def log_message(self, format, *args):  # the request log is BackOffice.requests()
        pass


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, office: BackOffice, scheme: str, context: ssl.SSLContext | None):
        self.office = office
        self.scheme = scheme
        self._context = context
        super().__init__(address, _RequestHandler)

    def get_request(self):
        sock, address = super().get_request()
        if self._context is not None:
            # The handshake happens in the request's own thread (see _RequestHandler.setup),
            # so that a slow client cannot stall accept().
            sock = self._context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are normal for a browser


# ----------------------------------------------------------------------------------------
# Processes

def _proc_stat(pid: int) -> tuple[int, str, int] | None:
    """(ppid, state, start time) of pid, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text.rsplit(")", 1)[1].split()
    return int(fields[1]), fields[0], int(fields[19])


def descendants(pid: int) -> list[int]:
    """Every living process below pid, parents before children."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _proc_stat(int(entry))
            if stat:
                children.setdefault(stat[0], []).append(int(entry))
    found, queue = [], list(children.get(pid, []))
    while queue:
        child = queue.pop(0)
        found.append(child)
        queue.extend(children.get(child, []))
    return found


def tree_pss_kib(pid: int) -> int:
    """Total proportional set size of pid and all its descendants, in KiB."""
    total = 0
    for member in [pid] + descendants(pid):
        with contextlib.suppress(OSError):
            for line in Path(f"/proc/{member}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
                    break
    return total


def _signal_pid(pid: int, start_time: int | None, sig: int) -> None:
    stat = _proc_stat(pid)
    if stat is None or (start_time is not None and stat[2] != start_time):
        return  # gone, or the id now names another process
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.kill(pid, sig)


def _reap(pid: int) -> None:
    # Orphans of the sandbox are re-parented to its first process: collect the ones ended.
    with contextlib.suppress(ChildProcessError, OSError):
        os.waitpid(pid, os.WNOHANG)


class Process:
    """A program started in the sandbox, with its output in files (or inherited)."""

    def __init__(self, argv: list[str], env: dict, name: str, log_dir: Path | None,
                 cwd: str | Path | None = None, pass_fds: tuple = ()):
        self.argv = [str(a) for a in argv]
        self.name = name
        self.stdout_path = log_dir / f"{name}.stdout" if log_dir else None
        self.stderr_path = log_dir / f"{name}.stderr" if log_dir else None
        if log_dir:
            log_dir.mkdir(parents=True, exist_ok=True)
        out = open(self.stdout_path, "wb") if self.stdout_path else None
        err = open(self.stderr_path, "wb") if self.stderr_path else None
        try:
            self.started = time.monotonic()
            self.popen = subprocess.Popen(self.argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=err, start_new_session=True,
                                          pass_fds=pass_fds)
        except OSError as e:
            raise HarnessError(f"cannot start {self.argv[0]}: {e}") from e
        finally:
            for f in (out, err):
                if f:
                    f.close()
        self.pid = self.popen.pid

    @property
    def returncode(self) -> int | None:
        return self.popen.poll()

    def alive(self) -> bool:
        return self.popen.poll() is None

    def wait(self, timeout: float = 30) -> int:
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{self.name} (pid {self.pid}) still running after {timeout:g} s"
                               f"{self._tail()}") from None

    def stdout(self) -> str:
        """What the program wrote to stdout; while it runs, only the lines it has ended."""
        return self._output(self.stdout_path)

    def stderr(self) -> str:
        """What the program wrote to stderr; while it runs, only the lines it has ended."""
        return self._output(self.stderr_path)

    def _output(self, path: Path | None) -> str:
        if path is None:
            return ""
        running = self.alive()  # asked first: once it has ended, the file is whole
        text = path.read_text(errors="replace")
        return "".join(whole_lines(text)) if running else text

    def _tail(self) -> str:
        text = self.stderr().strip()
        return f"; stderr ends with:\n{text[-2000:]}" if text else ""

    def descendants(self) -> list[int]:
        return descendants(self.pid) if self.alive() else []

    def pss_kib(self) -> int:
        return tree_pss_kib(self.pid)

    def signal(self, sig: int) -> None:
        if self.alive():
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.pid, sig)

    def end(self, timeout: float = 5) -> int | None:
        """Ends the program (SIGTERM, then SIGKILL) and whatever it started, by id."""
        tree = [(pid, (_proc_stat(pid) or (0, "", None))[2]) for pid in self.descendants()]
        if self.alive():
            self.signal(signal.SIGTERM)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.signal(signal.SIGKILL)
                with contextlib.suppress(subprocess.TimeoutExpired):
                    self.popen.wait(timeout)
        for pid, start_time in tree:
            _signal_pid(pid, start_time, signal.SIGKILL)
        for pid, _ in tree:
            _reap(pid)
        return self.popen.returncode


class ForeignProcess:
    """A daemon that forked away from us (dbus-daemon --fork): ended by its id."""

    def __init__(self, pid: int, name: str):
        self.pid, self.name = pid, name
        stat = _proc_stat(pid)
        self._start_time = stat[2] if stat else None

    def alive(self) -> bool:
        stat = _proc_stat(self.pid)
        return bool(stat) and stat[1] != "Z" and stat[2] == self._start_time

    def end(self, timeout: float = 5) -> None:
        _signal_pid(self.pid, self._start_time, signal.SIGTERM)
        with contextlib.suppress(HarnessError):
            wait_until(lambda: not self.alive(), timeout, f"{self.name} to end")
        _signal_pid(self.pid, self._start_time, signal.SIGKILL)
        _reap(self.pid)


# ----------------------------------------------------------------------------------------
# X display

@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int


def _openbox_config(workdir: Path) -> list[str]:
    """openbox's own configuration without its Alt + button bindings on windows, so that an
    Alt-click reaches the program as it does under window managers that bind Super instead."""
    system = Path("/etc/xdg/openbox/rc.xml")
    if not system.exists():
        return []
    text = re.sub(r'<mousebind button="A-(?:Left|Middle|Right)" action="\w+">.*?</mousebind>', "",
                  system.read_text(), flags=re.S)
    config = workdir / "openbox-rc.xml"
    config.write_text(text)
    return ["--config-file", str(config)]


class Display:
    """Xvfb plus openbox, and the helpers tests use on windows (ids are X window ids)."""

    def __init__(self, workdir: Path, env: dict, log_dir: Path | None):
        require_tools("Xvfb", "openbox", "wmctrl", "xdotool", "xwininfo", "xprop", "import")
        self._env = env
        read_fd, write_fd = os.pipe()
        width, height = SCREEN_SIZE
        try:
            self._xvfb = Process(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                  f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                                 env, "xvfb", log_dir, cwd=workdir, pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        try:
            number = self._read_display_number(read_fd, timeout=30)
        finally:
            os.close(read_fd)
        self.name = f":{number}"
        env["DISPLAY"] = self.name
        self._wm = Process(["openbox", "--sm-disable", *_openbox_config(workdir)], env, "openbox",
                           log_dir, cwd=workdir)
        try:
            wait_until(lambda: self._wm_running(), 30, "openbox to manage the screen", 0.1)
        except HarnessError:
            self.stop()
            raise

    def _read_display_number(self, fd: int, timeout: float) -> int:
        text, deadline = b"", time.monotonic() + timeout
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not self._xvfb.alive():
                self.stop()
                raise HarnessError(f"Xvfb did not start{self._xvfb._tail()}")
            ready, _, _ = select.select([fd], [], [], min(left, 0.2))
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    continue
                text += chunk
        return int(text.strip())

    def _wm_running(self) -> bool:
        if not self._wm.alive():
            raise HarnessError(f"openbox ended with status {self._wm.returncode}{self._wm._tail()}")
        return self.run("wmctrl", "-m", check=False).returncode == 0

    def stop(self) -> None:
        self.resume()
        for process in (getattr(self, "_wm", None), self._xvfb):
            if process:
                process.end()

    def pause(self) -> None:
        """Stops the X server: it takes requests (into its clients' socket buffers) but answers
        none until resume()."""
        self._xvfb.signal(signal.SIGSTOP)

    def resume(self) -> None:
        self._xvfb.signal(signal.SIGCONT)

    def run(self, *argv: str, check: bool = True, timeout: float = 15) -> subprocess.CompletedProcess:
        return run(list(argv), env=self._env, check=check, timeout=timeout)

    # -- finding windows ----------------------------------------------------------------
    def windows(self, name: str | None = None, cls: str | None = None, pid: int | None = None,
                visible: bool = True) -> list[int]:
        """Top-level windows whose title / WM_CLASS match the regexes (and pid): all given must hold."""
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        criteria = []
        if name is not None:
            criteria += ["--name", name]
        if cls is not None:
            criteria += ["--class", cls]
        if pid is not None:
            criteria += ["--pid", str(pid)]
        if not criteria:
            criteria = ["--name", ""]
        if len(criteria) > 2:
            argv.append("--all")
        done = self.run(*argv, *criteria, check=False)
        return [int(line) for line in done.stdout.split()]

    def wait_window(self, name: str | None = None, cls: str | None = None,
                    pid: int | None = None, timeout: float = 30,
                    process: Process | None = None) -> int:
        """The first visible window matching, waiting for it; fails early if process ends."""
        def find():
            if process is not None and not process.alive():
                raise HarnessError(f"{process.name} ended with status {process.returncode} "
                                   f"before its window appeared{process._tail()}")
            found = self.windows(name, cls, pid)
            return found[0] if found else None
        what = "a window " + " ".join(f"{k}={v!r}" for k, v in
                                      (("name", name), ("class", cls), ("pid", pid)) if v is not None)
        return wait_until(find, timeout, what, 0.1)

    def managed_windows(self) -> list[tuple[int, str]]:
        """(id, title) of every window the window manager lists (wmctrl -l)."""
        done = self.run("wmctrl", "-l", check=False)
        result = []
        for line in done.stdout.splitlines():
            parts = line.split(None, 3)
            if len(parts) >= 3:
                result.append((int(parts[0], 16), parts[3] if len(parts) > 3 else ""))
        return result

    # -- reading windows ----------------------------------------------------------------
    def _xwininfo(self, wid: int) -> dict[str, str]:
        done = self.run("xwininfo", "-id", str(wid))
        info = {}
        for line in done.stdout.splitlines():
            key, sep, value = line.strip().partition(":")
            if sep:
                info[key.strip()] = value.strip()
        return info

    def geometry(self, wid: int) -> Geometry:
        """The client area's position on screen and size."""
        info = self._xwininfo(wid)
        return Geometry(int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                        int(info["Width"]), int(info["Height"]))

    def is_viewable(self, wid: int) -> bool:
        done = self.run("xwininfo", "-id", str(wid), check=False)
        return "Map State: IsViewable" in done.stdout

    def property(self, wid: int, name: str) -> str | None:
        """The raw value text of an X property, or None if unset."""
        done = self.run("xprop", "-id", str(wid), name, check=False)
        _, sep, value = done.stdout.partition("=")
        return value.strip() if sep and done.returncode == 0 else None

    def icons(self, wid: int) -> list[tuple[int, int, list[int]]]:
        """_NET_WM_ICON as (width, height, ARGB pixels) for each image, in the window's order."""
        # -len: xprop reads only the first part of a long property unless told how much to read.
        done = self.run("xprop", "-id", str(wid), "-len", str(16 << 20), "-notype", "-f", "_NET_WM_ICON", "32c",
                        "_NET_WM_ICON", check=False)
        _, _, value = done.stdout.partition("=")
        numbers = [int(n) for n in re.findall(r"\d+", value)]
        images = []
        while len(numbers) >= 2:
            width, height = numbers[:2]
            images.append((width, height, numbers[2:2 + width * height]))
            numbers = numbers[2 + width * height:]
        return images

    def frame_extents(self, wid: int) -> tuple[int, int, int, int]:
        """(left, right, top, bottom) of the window manager's frame."""
        value = self.property(wid, "_NET_FRAME_EXTENTS")
        if not value:
            return (0, 0, 0, 0)
        left, right, top, bottom = (int(v) for v in value.split(","))
        return left, right, top, bottom

    def frame_geometry(self, wid: int) -> Geometry:
        """The outer rectangle, frame included (GTK positions are this one's corner)."""
        inner = self.geometry(wid)
        left, right, top, bottom = self.frame_extents(wid)
        return Geometry(inner.x - left, inner.y - top, inner.width + left + right,
                        inner.height + top + bottom)

    def title(self, wid: int) -> str:
        return self.run("xdotool", "getwindowname", str(wid)).stdout.rstrip("\n")

    def wm_state(self, wid: int) -> set[str]:
        """The _NET_WM_STATE atoms, e.g. {"_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FOCUSED"}."""
        value = self.property(wid, "_NET_WM_STATE") or ""
        return {atom.strip() for atom in value.split(",") if atom.strip()}

    def active_window(self) -> int | None:
        done = self.run("xdotool", "getactivewindow", check=False)
        return int(done.stdout) if done.returncode == 0 and done.stdout.strip() else None

    # -- acting on windows --------------------------------------------------------------
    def close(self, wid: int) -> None:
        """A polite close request through the window manager (never xdotool windowclose,
        which destroys the window)."""
        self.run("wmctrl", "-i", "-c", hex(wid))

    def activate(self, wid: int) -> None:
        self.run("wmctrl", "-i", "-a", hex(wid))

    def kill_client(self, wid: int) -> None:
        """The X server closes the connection of the program that made the window."""
        require_tools("xkill")
        self.run("xkill", "-id", hex(wid))

    def minimize(self, wid: int) -> None:
        self.run("xdotool", "windowminimize", str(wid))

    def resize(self, wid: int, width: int, height: int) -> None:
        """Asks for a client area of width x height, as a user dragging a border would."""
        self.run("xdotool", "windowsize", str(wid), str(width), str(height))

    def move(self, wid: int, x: int, y: int) -> None:
        self.run("xdotool", "windowmove", str(wid), str(x), str(y))

    def key(self, keys: str, wid: int | None = None) -> None:
        argv = ["xdotool", "key"] + (["--window", str(wid)] if wid else []) + keys.split()
        self.run(*argv)

    # -- pixels -------------------------------------------------------------------------
    def screenshot(self, path: str | Path, wid: int | None = None) -> Path:
        """A PNG of the whole screen, or of one window."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run("import", "-silent", "-window", "root" if wid is None else str(wid), str(path),
                 timeout=30)
        return path

    def colour_at(self, x: int, y: int) -> tuple[int, int, int]:
        """The RGB colour of one screen pixel."""
        done = self.run("import", "-silent", "-window", "root", "-crop", f"1x1+{x}+{y}",
                        "-depth", "8", "txt:-")
        match = re.search(r"\((\d+),(\d+),(\d+)", done.stdout.splitlines()[-1])
        if not match:
            raise HarnessError(f"cannot read the pixel at {x},{y}: {done.stdout!r}")
        return tuple(int(v) for v in match.groups())

    def wait_colour(self, wid: int, rgb: tuple[int, int, int], timeout: float = 30,
                    tolerance: int = 2) -> None:
        """Waits until the centre of window wid shows the colour rgb."""
        def matches():
            g = self.geometry(wid)
            seen = self.colour_at(g.x + g.width // 2, g.y + g.height * 3 // 4)
            return all(abs(a - b) <= tolerance for a, b in zip(seen, rgb))
        wait_until(matches, timeout, f"window {wid:#x} to show colour {rgb}", 0.2)


class Weston:
    """A Wayland compositor beside the X server: weston with its headless backend and its
    desktop shell, on a screen of `size`. A program reaches it with env() added to its
    environment (GDK_BACKEND=wayland and WAYLAND_DISPLAY, the socket's absolute path).

    Wayland tells no client about another's windows, and the headless backend takes no input:
    tests see a program's window through what the program itself says (its page's calls),
    and a window can be neither moved, resized nor closed from outside (there is no seat)."""

    SOCKET = "wayland-velko"

    def __init__(self, workdir: Path, env: dict, log_dir: Path | None, size=(1600, 1000)):
        require_tools("weston")
        runtime = workdir / "weston"
        runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
        own_env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        own_env["XDG_RUNTIME_DIR"] = str(runtime)
        self.socket = runtime / self.SOCKET
        self.size = size
        self._process = Process(["weston", "--backend=headless-backend.so", f"--width={size[0]}",
                                 f"--height={size[1]}", f"--socket={self.SOCKET}", "--idle-time=0",
                                 "--no-config"], own_env, "weston", log_dir, cwd=workdir)

        def listening():
            if not self._process.alive():
                raise HarnessError(f"weston ended with status {self._process.returncode}"
                                   f"{self._process._tail()}")
            return self.socket.is_socket()
        try:
            wait_until(listening, 30, "weston to listen", 0.05)
        except HarnessError:
            self.stop()
            raise

    def env(self, home: "Home", relay: "WaylandRelay | None" = None) -> dict[str, str]:
        """What a program with `home` needs to use this compositor, directly or through a
        relay listening in home's runtime folder. The socket is linked into that folder: WebKit's
        sandbox takes WAYLAND_DISPLAY as a name in it."""
        if relay is not None:
            name = relay.path.name
        else:
            name = self.SOCKET
            link = home.runtime / self.SOCKET
            if not link.is_symlink():
                link.symlink_to(self.socket)
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": name, "XDG_SESSION_TYPE": "wayland"}

    def relay(self, home: "Home") -> "WaylandRelay":
        """A relay to this compositor in home's runtime folder (see wayland_relay.py): it sees
        the programs' windows and sends them close requests. stop() it when done."""
        return WaylandRelay(self.socket, home.runtime / "wayland-relay")

    def alive(self) -> bool:
        return self._process.alive()

    def stop(self) -> None:
        self._process.end()


class ScreenProbe:
    """Fast reads of screen rows, for timing a program's first paint from outside.

    Holds its own connection to the X server: close() it before the server goes away.
    """

    def __init__(self, display_name: str):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        self._Gdk = Gdk
        self._display = Gdk.Display.open(display_name)
        if self._display is None:
            raise HarnessError(f"cannot open X display {display_name}")
        self._root = self._display.get_default_screen().get_root_window()
        self.width = self._root.get_width()
        self.height = self._root.get_height()

    def count(self, rgb: tuple[int, int, int], y: int) -> int:
        """About how many pixels of screen row y have exactly the colour rgb.

        Counts the colour's three bytes in the row's RGB data: fast, and exact but for
        byte runs that straddle two pixels, which a flat fill of a colour with three
        distinct bytes cannot produce.
        """
        pixbuf = self._Gdk.pixbuf_get_from_window(self._root, 0, y, self.width, 1)
        if pixbuf is None:
            return 0
        data, step = pixbuf.get_pixels(), pixbuf.get_n_channels()
        if step != 3:
            data = b"".join(data[i:i + 3] for i in range(0, self.width * step, step))
        return data[: self.width * 3].count(bytes(rgb))

    def close(self) -> None:
        if self._display is not None:
            # The root window must go before its display, or GDK complains at exit.
            self._root = None
            import gc
            gc.collect()
            self._display.close()
            self._display = None


# ----------------------------------------------------------------------------------------
# Session bus

_BUS_CONFIG = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <!-- A private session bus: no activatable services, so nothing of the host's starts. -->
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A private dbus-daemon and the peers tests put on it."""

    def __init__(self, workdir: Path, env: dict, log_dir: Path | None):
        require_tools("dbus-daemon", "gdbus")
        self._env = env
        self._log_dir = log_dir
        folder = workdir / "bus"
        folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        config = folder / "session.conf"
        config.write_text(_BUS_CONFIG.format(dir=folder))
        done = run(["dbus-daemon", f"--config-file={config}", "--fork",
                    "--print-address=1", "--print-pid=1"], env=env, timeout=30)
        lines = done.stdout.split()
        if len(lines) < 2:
            raise HarnessError(f"dbus-daemon printed no address and pid: {done.stdout!r}")
        self.address, pid = lines[0], int(lines[1])
        self._daemon = ForeignProcess(pid, "dbus-daemon")
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        self._connection = None

    def stop(self) -> None:
        if self._connection is not None:
            with contextlib.suppress(Exception):
                self._connection.close_sync(None)
            self._connection = None
        self._daemon.end()

    def connection(self):
        """A Gio.DBusConnection to this bus (for calls from the test itself)."""
        if self._connection is None:
            from gi.repository import Gio
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        return self._connection

    def call(self, destination: str, path: str, interface: str, method: str,
             args=None, timeout: float = 10):
        """Calls a method; args is a GLib.Variant tuple or None; returns the unpacked reply."""
        from gi.repository import Gio
        reply = self.connection().call_sync(destination, path, interface, method, args, None,
                                            Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        return reply.unpack() if reply is not None else None

    def has_owner(self, name: str) -> bool:
        from gi.repository import GLib
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", GLib.Variant("(s)", (name,)))[0]

    def wait_name(self, name: str, timeout: float = 15, process: Process | None = None) -> None:
        def owned():
            if process is not None and not process.alive():
                raise HarnessError(f"{process.name} ended with status {process.returncode} "
                                   f"before taking {name}{process._tail()}")
            return self.has_owner(name)
        wait_until(owned, timeout, f"{name} on the session bus", 0.05)

    def start_peer(self, argv: list[str], name: str | None = None, label: str = "bus-peer",
                   log_dir: Path | None = None, timeout: float = 15) -> Process:
        """Starts a program on this bus (a python script: argv = [PYTHON, script, ...]) and,
        if name is given, waits until it owns that bus name. End it with .end()."""
        process = Process(argv, dict(self._env), label, log_dir or self._log_dir)
        if name:
            try:
                self.wait_name(name, timeout, process)
            except HarnessError:
                process.end()
                raise
        return process


class NotificationDaemon:
    """python3-dbusmock's notification_daemon template on the sandbox's session bus."""

    NAME = "org.freedesktop.Notifications"
    PATH = "/org/freedesktop/Notifications"

    def __init__(self, bus: SessionBus, log_dir: Path | None, capabilities: list[str] | None = None):
        """capabilities: what GetCapabilities answers (default: the template's, which
        include "body-markup" but not "actions")."""
        self.bus = bus
        argv = [PYTHON, "-m", "dbusmock", "--template", "notification_daemon"]
        if capabilities is not None:
            argv += ["--parameters", json.dumps({"capabilities": " ".join(capabilities)})]
        self.process = bus.start_peer(argv, self.NAME, "notification-daemon", log_dir)

    def calls(self) -> list[tuple[str, list]]:
        """(method, arguments) of every call received so far, oldest first."""
        raw = self.bus.call(self.NAME, self.PATH, "org.freedesktop.DBus.Mock", "GetCalls")[0]
        return [(method, list(args)) for _, method, args in raw]

    def notifications(self) -> list[dict]:
        """The Notify calls, as dicts of the specification's argument names."""
        names = ["app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints",
                 "expire_timeout"]
        return [dict(zip(names, args)) for method, args in self.calls() if method == "Notify"]

    def wait_notifications(self, count: int = 1, timeout: float = 15) -> list[dict]:
        return wait_until(lambda: (lambda n: n if len(n) >= count else None)(self.notifications()),
                          timeout, f"{count} notification(s)", 0.1)

    def emit(self, signal_name: str, signature: str, args: list) -> None:
        """Emits a signal of org.freedesktop.Notifications, e.g.
        emit("ActionInvoked", "us", [id, "default"])."""
        from gi.repository import GLib
        variants = [GLib.Variant(code, value) for code, value in zip(_split_signature(signature), args)]
        self.bus.call(self.NAME, self.PATH, "org.freedesktop.DBus.Mock", "EmitSignal",
                      GLib.Variant("(sssav)", (self.NAME, signal_name, signature, variants)))

    def end(self) -> None:
        self.process.end()


def _split_signature(signature: str) -> list[str]:
    """The complete types of a D-Bus signature: "usa{sv}" -> ["u", "s", "a{sv}"]."""
    codes, i = [], 0
    while i < len(signature):
        start = i
        while signature[i] == "a":
            i += 1
        if signature[i] in "({":
            depth = 0
            while True:
                depth += signature[i] in "({"
                depth -= signature[i] in ")}"
                i += 1
                if depth == 0:
                    break
        else:
            i += 1
        codes.append(signature[start:i])
    return codes


# ----------------------------------------------------------------------------------------
# Homes

_RECORDER = """\
#!{python}
# The default handler for http, https, mailto and tel in this sandbox: records each call, and
# the environment of the last one. Readers must only ever see whole records: the environment
# is renamed into place, and each call is one line added by a single write to the end of the
# log (readers take only the lines that end in a newline).
import json, os, sys
env = {log!r} + ".env"
with open(f"{{env}}.{{os.getpid()}}", "w") as out:
    json.dump(dict(os.environ), out)
os.replace(f"{{env}}.{{os.getpid()}}", env)
record = (json.dumps(sys.argv[1:]) + "\\n").encode()
log = os.open({log!r}, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
try:
    if os.write(log, record) != len(record):
        sys.exit("default handler: the call's record was cut short")
finally:
    os.close(log)
"""

RECORDED_SCHEMES = ("http", "https", "mailto", "tel")
# Also the default program for folders (a folder shown when no file manager is on the bus).
RECORDED_TYPES = tuple(f"x-scheme-handler/{s}" for s in RECORDED_SCHEMES) + ("inode/directory",)


class Recorder:
    """What the sandbox's default handler was asked to open, one entry per call."""

    def __init__(self, log: Path):
        self.log = log

    def calls(self) -> list[str]:
        """Each call's arguments joined by spaces (a URL, for a %u handler)."""
        return [" ".join(args) for args in self.calls_argv()]

    def calls_argv(self) -> list[list[str]]:
        if not self.log.exists():
            return []
        return [json.loads(line) for line in whole_lines(self.log.read_text()) if line.strip()]

    def last_environment(self) -> dict[str, str]:
        """The environment the handler was started with, at its last call."""
        return json.loads(self.log.with_name(self.log.name + ".env").read_text())

    def wait_calls(self, count: int = 1, timeout: float = 15) -> list[str]:
        return wait_until(lambda: (lambda c: c if len(c) >= count else None)(self.calls()),
                          timeout, f"{count} call(s) of the default handler", 0.05)


@dataclass
class Home:
    """A fresh HOME with its XDG folders and the recorder as default handler."""
    root: Path
    config: Path
    data: Path
    cache: Path
    runtime: Path
    tmp: Path
    recorder: Recorder

    @classmethod
    def create(cls, root: Path, runtime: Path | None = None) -> "Home":
        """runtime: XDG_RUNTIME_DIR (default root/runtime). Sockets are made in it, and a Unix
        socket's path has at most 107 bytes: WebKit's D-Bus proxy for its sandboxed web
        processes listens at <runtime>/webkitgtk/bus-proxy-XXXXXX, and fails to start (so
        does the web process) when that path is longer."""
        root.mkdir(parents=True, exist_ok=True)
        config, data, cache = root / ".config", root / ".local" / "share", root / ".cache"
        runtime, tmp = runtime or root / "runtime", root / "tmp"
        for folder in (config, data / "applications", cache, tmp):
            folder.mkdir(parents=True, exist_ok=True)
        runtime.parent.mkdir(parents=True, exist_ok=True)
        runtime.mkdir(mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        log = root / "recorder.log"
        script = root / "default-handler"
        script.write_text(_RECORDER.format(python=PYTHON, log=str(log)))
        script.chmod(0o755)
        desktop_id = "velko-e2e-recorder.desktop"
        (data / "applications" / desktop_id).write_text(
            "[Desktop Entry]\nType=Application\nName=Default handler recorder\n"
            f"Exec={script} %u\nNoDisplay=true\nTerminal=false\n"
            "MimeType=" + "".join(f"{t};" for t in RECORDED_TYPES) + "\n")
        defaults = "".join(f"{t}={desktop_id}\n" for t in RECORDED_TYPES)
        (config / "mimeapps.list").write_text(
            f"[Default Applications]\n{defaults}\n[Added Associations]\n{defaults}")
        return cls(root, config, data, cache, runtime, tmp, Recorder(log))

    def env(self) -> dict[str, str]:
        return {"HOME": str(self.root), "XDG_CONFIG_HOME": str(self.config),
                "XDG_DATA_HOME": str(self.data), "XDG_CACHE_HOME": str(self.cache),
                "XDG_RUNTIME_DIR": str(self.runtime), "TMPDIR": str(self.tmp)}


# ----------------------------------------------------------------------------------------
# The sandbox

# Passed on to programs from the caller's environment, for debugging and sanitizers.
PASSED_ENV_PREFIXES = ("ASAN_", "UBSAN_", "LSAN_", "TSAN_", "MSAN_", "LLVM_PROFILE_")
PASSED_ENV = ("G_MESSAGES_DEBUG", "G_DEBUG", "G_SLICE", "WEBKIT_DEBUG", "GST_DEBUG", "TZ")


class Sandbox:
    """The whole world a program runs in; start() it inside reexec_in_sandbox's namespaces."""

    def __init__(self, artifacts: Path | None = None, notifications: bool = False,
                 keep_paths: Iterable[str | Path] = ()):
        """artifacts: where logs of the sandbox's own daemons go (None: not kept);
        keep_paths: paths that must stay reachable (bound into the private /tmp when they
        lie under the host's)."""
        self.artifacts = artifacts
        self._keep_paths = [Path(p) for p in keep_paths]
        self._want_notifications = notifications
        self._homes = 0
        self._stack = contextlib.ExitStack()
        self.workdir: Path | None = None
        self.server: BackOffice | None = None
        self.display: Display | None = None
        self.bus: SessionBus | None = None
        self.notification_daemon: NotificationDaemon | None = None
        self._env: dict[str, str] = {}

    def __enter__(self) -> "Sandbox":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> None:
        if not in_sandbox():
            raise HarnessError("the sandbox must be built inside its namespaces "
                               "(reexec_in_sandbox first)")
        require_tools("mount", "ip", "openssl")
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self) -> None:
        _loopback_network()
        run(["mount", "--make-rprivate", "/"])
        artifacts = [self.artifacts] if self.artifacts else []
        _private_tmp([REPO, Path.cwd(), *artifacts, *self._keep_paths])
        self.workdir = Path(tempfile.mkdtemp(prefix="velko-e2e-", dir="/tmp"))
        self._stack.callback(shutil.rmtree, self.workdir, ignore_errors=True)
        (self.workdir / "hosts").write_text(hosts_file_text())
        certificates = make_certificates(self.workdir / "tls")
        _bind_system_files(self.workdir / "hosts", certificates.bundle)
        self.certificates = certificates

        self.server = BackOffice(certificates)
        self.server.start()
        self._stack.callback(self.server.stop)

        session_home = Home.create(self.workdir / "session-home")
        self._env = self._base_env(session_home)
        log_dir = self._log_dir()
        self.display = Display(self.workdir, self._env, log_dir)
        self._stack.callback(self.display.stop)
        self.bus = SessionBus(self.workdir, self._env, log_dir)
        self._stack.callback(self.bus.stop)
        if self._want_notifications:
            self.start_notification_daemon()

    def start_notification_daemon(self, log_dir: Path | None = None) -> NotificationDaemon:
        daemon = NotificationDaemon(self.bus, log_dir or self._log_dir())
        self.notification_daemon = daemon
        return daemon

    def _log_dir(self) -> Path:
        """Where the sandbox's own daemons (Xvfb, openbox, ...) write their output."""
        return self.artifacts / "sandbox" if self.artifacts else self.workdir / "logs"

    def stop(self) -> None:
        if self.notification_daemon is not None:
            self.notification_daemon.end()
            self.notification_daemon = None
        self._stack.close()

    @staticmethod
    def _base_env(home: Home) -> dict[str, str]:
        user = pwd.getpwuid(os.getuid()).pw_name
        env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "LANG": "C.UTF-8", "USER": user, "LOGNAME": user, "SHELL": "/bin/sh",
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share", "XDG_CONFIG_DIRS": "/etc/xdg",
            "XDG_SESSION_TYPE": "x11", "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
            **home.env(),
        }
        for name, value in os.environ.items():
            if name in PASSED_ENV or name.startswith(PASSED_ENV_PREFIXES):
                env[name] = value
        for name in filter(None, os.environ.get("VELKO_E2E_PASSENV", "").split(",")):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    @contextlib.contextmanager
    def unresolved(self, *names: str):
        """Inside the block, names do not resolve (they leave the hosts file)."""
        hosts = self.workdir / "hosts"
        original = hosts.read_text()
        kept = [line for line in original.splitlines() if not set(line.split()[1:]) & set(names)]
        hosts.write_text("\n".join(kept) + "\n")  # in place: /etc/hosts is bound to this file
        try:
            yield
        finally:
            hosts.write_text(original)

    def new_home(self, label: str = "home") -> Home:
        """A fresh home named after label; its runtime folder has a short path of its own."""
        self._homes += 1
        return Home.create(self.workdir / f"{label}-{self._homes}",
                           runtime=self.workdir / "run" / str(self._homes))

    def env(self, home: Home | None = None, extra: dict | None = None) -> dict[str, str]:
        """The environment for a program: display, bus, NO_AT_BRIDGE=1 and home's XDG folders."""
        env = dict(self._env)
        if home is not None:
            env.update(home.env())
        env.update(extra or {})
        return env

    def launch(self, argv: list[str], home: Home | None = None, name: str | None = None,
               log_dir: Path | None = None, extra_env: dict | None = None,
               cwd: str | Path | None = None) -> Process:
        """Starts a program with the sandbox environment (and home's folders); its output
        goes to log_dir/<name>.stdout and .stderr, or to ours when log_dir is None."""
        return Process(argv, self.env(home, extra_env), name or Path(argv[0]).name, log_dir,
                       cwd=cwd or (home.root if home else self.workdir))


def end_on_sigterm() -> None:
    """Turns SIGTERM into KeyboardInterrupt, so that teardown runs (pytest ends the session
    cleanly on it)."""
    def handler(_signum, _frame):
        raise KeyboardInterrupt("SIGTERM")
    signal.signal(signal.SIGTERM, handler)


# ----------------------------------------------------------------------------------------
# Command line

def _run_command(args: argparse.Namespace) -> int:
    command = args.command
    with Sandbox(notifications=args.notifications,
                 keep_paths=[p for p in (_resolve_command(command[0]), args.screenshot) if p]) as sandbox:
        home = sandbox.new_home("run")
        process = sandbox.launch(command, home=home, name=Path(command[0]).name, log_dir=None,
                                 cwd=os.getcwd())
        print(f"harness: {command[0]} started (pid {process.pid}) on display "
              f"{sandbox.display.name}", file=sys.stderr, flush=True)
        try:
            if args.screenshot:
                try:
                    process.popen.wait(args.after)
                    print(f"harness: {command[0]} ended with status {process.returncode} "
                          f"before the screenshot", file=sys.stderr)
                except subprocess.TimeoutExpired:
                    pass
                sandbox.display.screenshot(args.screenshot)
                print(f"harness: screenshot saved to {args.screenshot}", file=sys.stderr)
                return process.returncode or 0
            try:
                return process.popen.wait(args.timeout)
            except subprocess.TimeoutExpired:
                print(f"harness: ending {command[0]} after {args.timeout:g} s", file=sys.stderr)
                return 0
        finally:
            process.end()


def _resolve_command(name: str) -> Path | None:
    found = shutil.which(name) if os.sep not in name else (name if Path(name).exists() else None)
    return Path(found).resolve() if found else None


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(
        prog="harness.py",
        description="Runs a command in the end-to-end sandbox: private network with the "
                    "stand-in back office over HTTPS, Xvfb + openbox, a private session bus, "
                    "a fresh HOME.")
    commands = parser.add_subparsers(dest="action", required=True)
    run_parser = commands.add_parser("run", help="run COMMAND in the sandbox, then tear it down")
    run_parser.add_argument("--screenshot", type=Path, metavar="PATH",
                            help="save a PNG of the screen, then end the command")
    run_parser.add_argument("--after", type=float, default=5.0, metavar="SECONDS",
                            help="delay before the screenshot (default 5)")
    run_parser.add_argument("--timeout", type=float, default=None, metavar="SECONDS",
                            help="without --screenshot: end the command after this long")
    run_parser.add_argument("--notifications", action="store_true",
                            help="put a notification daemon (python3-dbusmock) on the bus")
    run_parser.add_argument("command", nargs=argparse.REMAINDER, metavar="-- COMMAND...")
    args = parser.parse_args(argv)
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command given (harness.py run [options] -- COMMAND...)")
    if _resolve_command(args.command[0]) is None:
        parser.error(f"command not found: {args.command[0]}")
    if args.screenshot:
        args.screenshot = args.screenshot.resolve()

    if not in_sandbox():
        reexec_in_sandbox([PYTHON, str(Path(__file__).resolve()), *argv])
    end_on_sigterm()
    try:
        return _run_command(args)
    except HarnessError as e:
        print(f"harness: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("harness: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    if sys.argv[1:3] == [INIT_ACTION, "--"]:
        sys.exit(sandbox_init(sys.argv[3:]))
    sys.exit(main(sys.argv[1:]))
