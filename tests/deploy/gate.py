"""A TCP gate of the test's own between a client and a server, which can stall: it then moves
no byte in either direction and closes nothing, as a network partition does (no RST, no FIN).

While stalled, new connections are accepted but reach the server only once the gate opens,
and bytes already on their way are held. What a partition does to held bytes when a side
gives up depends on how it gives up, and the gate does the same when it opens: a side that
closed normally (FIN) has its held bytes delivered and then its close, as its retransmissions
would; a side that aborted (RST) has its held bytes dropped and the other side is aborted too,
as the abort discarded them.

    with Gate(db_port) as gate:        # the server under test connects to gate.port
        gate.stall(); ...; gate.open()
        gate.stall_on(b"COMMIT")       # stalls just before forwarding a chunk with COMMIT
"""

import select
import socket
import struct
import threading


def _abort(sock):
    if sock is None:
        return
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def _reset(sock):
    """True when the peer aborted the connection (RST)."""
    return sock is not None and sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0


class _Pair:
    def __init__(self, client):
        self.client = client
        self.upstream = None
        self.to_upstream = bytearray()
        self.to_client = bytearray()
        self.sent = bytearray()  # what the client sent, when the gate records
        self.closing = False  # a side closed: deliver what is pending, then close both

    def outgoing(self, sock):
        return self.to_client if sock is self.client else self.to_upstream

    def other(self, sock):
        return self.upstream if sock is self.client else self.client


class Gate:
    MAX_HELD = 1 << 20  # per direction; beyond it the gate stops reading that side

    def __init__(self, target_port, target_host="127.0.0.1", record=False):
        self.target = (target_host, target_port)
        self.record = record
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=256)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self._wake_r, self._wake_w = socket.socketpair()
        self._cond = threading.Condition()
        self._want_stalled = False
        self._stalled = False
        self._pattern = None
        self._running = True
        self._pairs = []
        self._recorded = []  # bytes sent by clients of closed connections
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # The test's side.

    def stall(self):
        """Stops forwarding; returns once no further byte moves."""
        self._set(True)

    def open(self):
        """Forwards again, held bytes first."""
        self._set(False)

    def stall_on(self, pattern):
        """Stalls when a client's next chunk holding `pattern` arrives, before forwarding it."""
        with self._cond:
            self._pattern = pattern

    def wait_stalled(self, timeout):
        with self._cond:
            return self._cond.wait_for(lambda: self._stalled, timeout)

    def client_bytes(self):
        """Everything the clients sent (with record=True)."""
        with self._cond:
            return b"".join(self._recorded + [bytes(p.sent) for p in self._pairs])

    def close(self):
        with self._cond:
            self._running = False
        self._wake_w.send(b"x")
        self._thread.join(10)
        for pair in self._pairs:
            _abort(pair.client)
            _abort(pair.upstream)
        self.listener.close()
        self._wake_r.close()
        self._wake_w.close()

    def _set(self, stalled):
        with self._cond:
            self._want_stalled = stalled
            self._wake_w.send(b"x")
            if not self._cond.wait_for(lambda: self._stalled == stalled, 10):
                raise RuntimeError("the gate's loop did not answer")

    # The gate's own thread.

    def _loop(self):
        while True:
            with self._cond:
                if not self._running:
                    return
                if self._stalled != self._want_stalled:
                    if not self._want_stalled:
                        self._reopen()
                    self._stalled = self._want_stalled
                    self._cond.notify_all()
                stalled = self._stalled
            poller, socks = self._poller(stalled)
            for fd, events in poller.poll(200):
                if fd == self._wake_r.fileno():
                    self._wake_r.recv(4096)
                elif fd == self.listener.fileno():
                    self._accept(stalled)
                else:
                    sock, pair = socks[fd]
                    if pair not in self._pairs:
                        continue  # dropped earlier in this round
                    if not self._serve(sock, pair, events):
                        break  # the gate stalled on a pattern: nothing more moves
            self._finish_closing()

    def _poller(self, stalled):
        poller = select.poll()
        poller.register(self._wake_r, select.POLLIN)
        poller.register(self.listener, select.POLLIN)
        socks = {}
        if stalled:
            return poller, socks
        for pair in list(self._pairs):
            if pair.upstream is None and not self._connect(pair):
                continue
            for sock in (pair.client, pair.upstream):
                events = 0
                if not pair.closing and len(pair.outgoing(pair.other(sock))) < self.MAX_HELD:
                    events |= select.POLLIN
                if pair.outgoing(sock):
                    events |= select.POLLOUT
                if events:
                    poller.register(sock, events)
                    socks[sock.fileno()] = (sock, pair)
        return poller, socks

    def _accept(self, stalled):
        try:
            client, _ = self.listener.accept()
        except BlockingIOError:
            return
        client.setblocking(False)
        pair = _Pair(client)
        with self._cond:
            self._pairs.append(pair)
        if not stalled:
            self._connect(pair)

    def _connect(self, pair):
        try:
            pair.upstream = socket.create_connection(self.target, timeout=5)
            pair.upstream.setblocking(False)
            return True
        except OSError:
            self._drop(pair)
            return False

    def _serve(self, sock, pair, events):
        """Moves bytes for one ready socket; False when the gate stalled on a pattern."""
        if events & select.POLLOUT:
            buffer = pair.outgoing(sock)
            try:
                del buffer[:sock.send(buffer)]
            except BlockingIOError:
                pass
            except OSError:
                self._drop(pair)
                return True
        if events & (select.POLLIN | select.POLLERR | select.POLLHUP) and not pair.closing:
            try:
                data = sock.recv(65536)
            except BlockingIOError:
                return True
            except OSError:
                self._drop(pair)
                return True
            if not data:
                pair.closing = True
                return True
            if sock is pair.client:
                if self.record:
                    pair.sent += data
                with self._cond:
                    if self._pattern is not None and self._pattern in data:
                        self._pattern = None
                        self._stalled = self._want_stalled = True
                        pair.to_upstream += data
                        self._cond.notify_all()
                        return False
            pair.outgoing(pair.other(sock)).extend(data)
        return True

    def _reopen(self):
        """Opening after a stall: a pair one side of which aborted meanwhile is aborted whole."""
        for pair in list(self._pairs):
            if _reset(pair.client) or _reset(pair.upstream):
                self._drop(pair)

    def _finish_closing(self):
        for pair in list(self._pairs):
            if pair.closing and not pair.to_client and not pair.to_upstream:
                self._forget(pair)
                pair.client.close()
                if pair.upstream is not None:
                    pair.upstream.close()

    def _drop(self, pair):
        self._forget(pair)
        _abort(pair.client)
        _abort(pair.upstream)

    def _forget(self, pair):
        with self._cond:
            if pair in self._pairs:
                self._pairs.remove(pair)
                self._recorded.append(bytes(pair.sent))

