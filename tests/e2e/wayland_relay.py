"""A relay between Wayland programs and the compositor, for what a headless compositor cannot do.

Weston's headless backend has no seat: nobody can click a window's close button, and no other
client may see a window. The relay passes every message on unchanged, both ways, with the file
descriptors they carry, and reads the few that tell which xdg-shell toplevels a program has and
what the compositor last said of each (its configure event's size and states). close() sends
each toplevel the xdg_toplevel.close event, the very message a compositor sends when the user
closes a window: the program gets its close request through its toolkit's own path.

Wire format (native byte order): a message is the object id (u32), then the size in bytes of
the whole message (high 16 bits) and the opcode (low 16 bits), then the arguments, each padded
to 4 bytes; a string is its length with the NUL (u32) and its bytes.
"""

from __future__ import annotations

import array
import os
import selectors
import socket
import struct
import threading
from pathlib import Path

WL_DISPLAY = 1
MAX_FDS = 28  # libwayland's limit per message

# xdg_toplevel's configure states
MAXIMIZED, FULLSCREEN, RESIZING, ACTIVATED = 1, 2, 3, 4


class Toplevel:
    def __init__(self, oid: int):
        self.oid = oid
        self.title: str | None = None
        self.app_id: str | None = None
        self.min_size: tuple[int, int] | None = None  # as the program asked (0: no minimum)
        self.size: tuple[int, int] | None = None  # the last configure's (0, 0: the client chooses)
        self.states: set[int] = set()


class _Stream:
    """One direction of a connection: bytes not yet forming a whole message, and descriptors
    not yet passed on. A descriptor goes out with the first whole messages sent after it came
    in: never after the message that carries it."""

    def __init__(self, source: socket.socket, sink: socket.socket):
        self.source, self.sink = source, sink
        self.pending = b""
        self.fds: list[int] = []

    def read(self) -> list[bytes] | None:
        """The whole messages read now; None at the end of the stream."""
        fds = array.array("i")
        try:
            data, ancillary, _flags, _ = self.source.recvmsg(65536, socket.CMSG_SPACE(MAX_FDS * fds.itemsize))
        except (BlockingIOError, InterruptedError):
            return []
        except OSError:
            return None
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.frombytes(payload[: len(payload) - len(payload) % fds.itemsize])
        self.fds.extend(fds)
        if not data:
            return None
        self.pending += data
        messages = []
        while len(self.pending) >= 8:
            size = struct.unpack_from("=I", self.pending, 4)[0] >> 16
            if size < 8 or len(self.pending) < size:
                break
            messages.append(self.pending[:size])
            self.pending = self.pending[size:]
        return messages

    def send(self, data: bytes) -> None:
        fds, self.fds = self.fds, []
        try:
            sent = self.sink.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_RIGHTS,
                                               array.array("i", fds))] if fds else [])
            if sent < len(data):
                self.sink.sendall(data[sent:])
        finally:
            for fd in fds:
                os.close(fd)


def _header(message: bytes) -> tuple[int, int]:
    oid, word = struct.unpack_from("=II", message)
    return oid, word & 0xFFFF


def _string_end(message: bytes, at: int) -> tuple[str, int]:
    length = struct.unpack_from("=I", message, at)[0]
    text = message[at + 4: at + 4 + max(length - 1, 0)].decode("utf-8", "replace")
    return text, at + 4 + (length + 3) // 4 * 4


class _Connection:
    def __init__(self, client: socket.socket, compositor: socket.socket):
        self.to_compositor = _Stream(client, compositor)
        self.to_client = _Stream(compositor, client)
        self.lock = threading.Lock()  # messages to the client go out whole, one at a time
        self.interfaces: dict[int, str] = {WL_DISPLAY: "wl_display"}
        self.toplevels: dict[int, Toplevel] = {}

    def request(self, message: bytes) -> None:
        oid, opcode = _header(message)
        interface = self.interfaces.get(oid)
        if interface == "wl_display" and opcode == 1:  # get_registry(new_id)
            self.interfaces[struct.unpack_from("=I", message, 8)[0]] = "wl_registry"
        elif interface == "wl_registry" and opcode == 0:  # bind(name, interface, version, new_id)
            name, at = _string_end(message, 12)
            self.interfaces[struct.unpack_from("=I", message, at + 4)[0]] = name
        elif interface == "xdg_wm_base" and opcode == 2:  # get_xdg_surface(new_id, surface)
            self.interfaces[struct.unpack_from("=I", message, 8)[0]] = "xdg_surface"
        elif interface == "xdg_surface" and opcode == 1:  # get_toplevel(new_id)
            new = struct.unpack_from("=I", message, 8)[0]
            self.interfaces[new] = "xdg_toplevel"
            self.toplevels[new] = Toplevel(new)
        elif oid in self.toplevels:
            toplevel = self.toplevels[oid]
            if opcode == 0:  # destroy
                del self.toplevels[oid]
            elif opcode == 2:  # set_title(string)
                toplevel.title = _string_end(message, 8)[0]
            elif opcode == 3:  # set_app_id(string)
                toplevel.app_id = _string_end(message, 8)[0]
            elif opcode == 8:  # set_min_size(width, height)
                toplevel.min_size = struct.unpack_from("=ii", message, 8)

    def event(self, message: bytes) -> None:
        oid, opcode = _header(message)
        if oid == WL_DISPLAY and opcode == 1:  # delete_id(id)
            gone = struct.unpack_from("=I", message, 8)[0]
            self.interfaces.pop(gone, None)
            self.toplevels.pop(gone, None)
        elif oid in self.toplevels and opcode == 0:  # configure(width, height, states)
            width, height, length = struct.unpack_from("=iiI", message, 8)
            toplevel = self.toplevels[oid]
            toplevel.size = (width, height)
            toplevel.states = set(struct.unpack_from(f"={length // 4}I", message, 20))


class WaylandRelay:
    """Listens at `path` and passes each connection on to the compositor at `compositor`."""

    def __init__(self, compositor: Path, path: Path):
        self.compositor = Path(compositor)
        self.path = Path(path)
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(str(self.path))
        self._listener.listen(16)
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._listener, selectors.EVENT_READ)
        self._connections: list[_Connection] = []
        self._state = threading.Lock()  # the connections and what they know
        self._wake_r, self._wake_w = os.pipe()
        self._selector.register(self._wake_r, selectors.EVENT_READ)
        self._stopping = False
        self._thread = threading.Thread(target=self._run, name="wayland-relay", daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while not self._stopping:
            for key, _ in self._selector.select():
                if key.fileobj is self._listener:
                    self._accept()
                elif key.fileobj == self._wake_r:
                    os.read(self._wake_r, 64)
                else:
                    connection, stream, upward = key.data
                    self._pass_on(connection, stream, upward)

    def _accept(self) -> None:
        client, _ = self._listener.accept()
        compositor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            compositor.connect(str(self.compositor))
        except OSError:
            client.close()
            compositor.close()
            return
        connection = _Connection(client, compositor)
        with self._state:
            self._connections.append(connection)
        self._selector.register(client, selectors.EVENT_READ, (connection, connection.to_compositor, True))
        self._selector.register(compositor, selectors.EVENT_READ, (connection, connection.to_client, False))

    def _pass_on(self, connection: _Connection, stream: _Stream, upward: bool) -> None:
        messages = stream.read()
        if messages is None:
            self._drop(connection)
            return
        if not messages:
            return
        with self._state:
            for message in messages:
                (connection.request if upward else connection.event)(message)
        try:
            if upward:
                stream.send(b"".join(messages))
            else:
                with connection.lock:
                    stream.send(b"".join(messages))
        except OSError:
            self._drop(connection)

    def _drop(self, connection: _Connection) -> None:
        with self._state:
            if connection not in self._connections:
                return
            self._connections.remove(connection)
        for stream in (connection.to_compositor, connection.to_client):
            self._selector.unregister(stream.source)
            for fd in stream.fds:
                os.close(fd)
            stream.source.close()

    def toplevels(self) -> list[Toplevel]:
        """The toplevels the programs have now: their windows being shown."""
        with self._state:
            return [t for c in self._connections for t in c.toplevels.values()]

    def close(self) -> int:
        """Sends every toplevel the compositor's close event; how many got it."""
        sent = 0
        with self._state:
            targets = [(c, list(c.toplevels)) for c in self._connections]
        for connection, oids in targets:
            with connection.lock:
                for oid in oids:
                    try:
                        connection.to_client.sink.sendall(struct.pack("=II", oid, (8 << 16) | 1))
                        sent += 1
                    except OSError:
                        pass
        return sent

    def stop(self) -> None:
        self._stopping = True
        os.write(self._wake_w, b"x")
        self._thread.join(5)
        with self._state:
            connections = list(self._connections)
        for connection in connections:
            self._drop(connection)
        self._selector.close()
        self._listener.close()
        os.close(self._wake_r)
        os.close(self._wake_w)
        self.path.unlink(missing_ok=True)
