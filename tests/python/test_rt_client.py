import queue
import socket
import sys
import textwrap
import threading
import tracemalloc

import pytest

from vudiza.dodid import dodid
from assertions import raises_text, type_message
from batch_data import check_methods, data_file
from child import run_child

RTClient = dodid.RTClient
RTClientMessageType = dodid.RTClientMessageType

WAIT = 10  # upper bound of every wait; never reached when things work
NOT_CONNECTED = "Real time client is not connected."


def frame(code, payload=b""):
    return code.to_bytes(4, sys.byteorder) + len(payload).to_bytes(4, sys.byteorder) + payload


class Server:
    """A one-address test server on the loopback interface (ephemeral port)."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(WAIT)
        self.port = self.listener.getsockname()[1]
        self.connections = []

    def accept(self):
        connection, _ = self.listener.accept()
        connection.settimeout(WAIT)
        self.connections.append(connection)
        return connection

    def close(self):
        for connection in self.connections:
            connection.close()
        self.listener.close()


@pytest.fixture
def server():
    s = Server()
    yield s
    s.close()


@pytest.fixture
def thread_errors(monkeypatch):
    """Errors that end a listener thread, as the thread machinery reports them."""
    errors = []
    monkeypatch.setattr(threading, "excepthook", lambda args: errors.append(args.exc_value))
    return errors


class Collector:
    def __init__(self, client):
        self.items = queue.Queue()
        client.register_handler(RTClientMessageType.DATA, self.on_data)
        client.register_handler(RTClientMessageType.ANALOG_DATA, self.on_analog)

    def on_data(self, index, data_set):
        self.items.put(("data", index, data_set.file_name(), data_set.deformed_image()))

    def on_analog(self, index, text):
        self.items.put(("analog", index, text))

    def take(self, count):
        return [self.items.get(timeout=WAIT) for _ in range(count)]


@pytest.fixture
def connected(server):
    client = RTClient("127.0.0.1", server.port)
    collector = Collector(client)
    client.connect()
    connection = server.accept()
    yield client, collector, connection
    client.disconnect()


def ended(client):
    client.thread.join(WAIT)
    assert not client.thread.is_alive()
    return client


def test_class_layout():
    assert [(m.name, m.value) for m in RTClientMessageType] == [("DATA", 0), ("ANALOG_DATA", 1)]
    assert RTClientMessageType.__doc__ is None and RTClientMessageType.__module__ == "vudiza.dodid.dodid"
    assert RTClientMessageType.DATA != 0 and issubclass(RTClientMessageType, dodid.Enum)
    assert RTClient.__module__ == "vudiza.dodid.dodid" and RTClient.__bases__ == (object,)
    assert RTClient.__doc__.startswith("Implements a real time server client.\n")
    assert RTClient.__dict__.get("__annotations__", {}) == {}
    summaries = {
        "__init__": "Initializes the instance from a supported source.",
        "_RTClient__cleanup": None, "__enter__": None, "__exit__": None,
        "_RTClient__listen": None, "_RTClient__process_data": None,
        "register_handler": "Register handler for different message type.",
        "connect": "Connects to the server.",
        "disconnect": "Disconnects from the server.",
        "request_start_data_streaming": "Request start streaming NefDataSet files.",
        "request_stop_data_streaming": "Request stop streaming NefDataSet files.",
        "request_analog_data_while_streaming": "Request streaming analog data (in JSON format) along with data files.",
    }
    check_methods(RTClient, summaries)
    assert RTClient.__init__.__defaults__ == (socket.gethostname(), 20020)
    assert RTClient._RTClient__process_data.__annotations__ == {
        "message": "bytes | str", "message_type": "int", "data_set_i": "int", "return": "int"}


def test_construction():
    client = RTClient("10.0.0.1", port=2.9)
    assert (client.ip, client.port, client.handlers, client.running, client.socket, client.thread) == \
        ("10.0.0.1", 2, {}, False, None, None)
    assert RTClient().port == 20020

    class Text(str):
        pass

    raises_text(TypeError, type_message("ip", "str", "NoneType"), RTClient, None)
    raises_text(TypeError, type_message("ip", "str", "Text"), RTClient, Text("localhost"))
    raises_text(TypeError, type_message("port", "int", "str"), RTClient, "localhost", "20020")


def test_requests_need_a_connection(server):
    client = RTClient("127.0.0.1", server.port)
    requests = (client.request_start_data_streaming, client.request_stop_data_streaming,
                client.request_analog_data_while_streaming)
    for request in requests:
        raises_text(ConnectionError, NOT_CONNECTED, request)
    client.connect()
    server.accept()
    client.disconnect()
    assert (client.running, client.socket, client.thread) == (False, None, None)
    for request in requests:
        raises_text(ConnectionError, NOT_CONNECTED, request)
    client.disconnect()
    assert (client.running, client.socket, client.thread) == (False, None, None)


def test_failed_connect(server):
    port = server.port
    server.close()
    client = RTClient("127.0.0.1", port)
    with pytest.raises(ConnectionRefusedError):
        client.connect()
    assert client.running is False and client.socket is not None and client.thread is None
    raises_text(ConnectionError, NOT_CONNECTED, client.request_start_data_streaming)
    client.disconnect()
    assert client.socket is None


def test_requests_send_one_byte_each(connected):
    client, _, connection = connected
    client.request_start_data_streaming()
    client.request_analog_data_while_streaming()
    client.request_stop_data_streaming()
    received = b""
    while len(received) < 3:
        received += connection.recv(16)
    assert received == b"SAP"


def test_data_sets_are_named_and_counted(connected):
    client, collector, connection = connected
    # Two frames in one piece, then a header split after 5 bytes, then a payload in pieces.
    connection.sendall(frame(3, data_file("first")) + frame(3, data_file("second")))
    assert collector.take(2) == [("data", 0, "data_00000_0.out", "first"),
                                 ("data", 1, "data_00001_0.out", "second")]
    third = frame(3, data_file("third"))
    for piece in (third[:5], third[5:40], third[40:41], third[41:]):
        connection.sendall(piece)
    assert collector.take(1) == [("data", 2, "data_00002_0.out", "third")]
    assert client.running


def test_analog_text_carries_the_count_so_far(connected):
    client, collector, connection = connected
    connection.sendall(frame(6, b""))
    assert collector.take(1) == [("analog", 0, "")]
    connection.sendall(frame(3, data_file("a")) + frame(6, "{\"t\": 1.5, \"µ\": 2}".encode("utf-8")))
    assert collector.take(2) == [("data", 0, "data_00000_0.out", "a"), ("analog", 1, "{\"t\": 1.5, \"µ\": 2}")]


def test_index_advances_without_a_data_handler(server):
    client = RTClient("127.0.0.1", server.port)
    analog = queue.Queue()
    client.register_handler(RTClientMessageType.ANALOG_DATA, lambda i, text: analog.put((i, text)))
    # Stored under the plain integer: never called.
    client.register_handler(0, lambda *args: analog.put("wrong handler"))
    with client:
        client.connect()
        connection = server.accept()
        connection.sendall(frame(3, data_file("a")) + frame(3, data_file("b")) + frame(6, b"x"))
        assert analog.get(timeout=WAIT) == (2, "x")
    assert analog.empty() and client.thread is None


def test_analog_without_handler_is_not_decoded(server):
    client = RTClient("127.0.0.1", server.port)
    data = queue.Queue()
    client.register_handler(RTClientMessageType.DATA, lambda i, ds: data.put(i))
    client.connect()
    connection = server.accept()
    connection.sendall(frame(6, b"\xff\xfe") + frame(3, data_file("a")))
    assert data.get(timeout=WAIT) == 0 and client.running
    client.disconnect()


@pytest.mark.parametrize("frames, error_type, message", [
    (frame(0, "disk full".encode("utf-8")), Exception, "Error from server: disk full"),
    (frame(0), Exception, "Error from server: "),
    (frame(7, b"abc") + frame(3, data_file("dropped")), Exception, "Unknown message type, exiting."),
    (frame(3, b"not a data file") + frame(3, data_file("dropped")), ValueError, "Unable to decode memory buffer"),
    (frame(6, b"\xff"), UnicodeDecodeError, None),
    (frame(0, b"\xff"), UnicodeDecodeError, None),
])
def test_errors_end_the_listener(connected, thread_errors, frames, error_type, message):
    client, collector, connection = connected
    connection.sendall(frames)
    ended(client)
    assert collector.items.empty()
    assert len(thread_errors) == 1 and type(thread_errors[0]) is error_type
    if message is not None:
        assert str(thread_errors[0]) == message
    assert (client.running, client.socket) == (False, None) and client.thread is not None
    raises_text(ConnectionError, NOT_CONNECTED, client.request_stop_data_streaming)
    client.disconnect()
    assert client.thread is None


def test_handler_error_ends_the_listener(server, thread_errors):
    client = RTClient("127.0.0.1", server.port)
    seen = []

    def failing(index, data_set):
        seen.append(index)
        raise KeyError("handler failed")

    client.register_handler(RTClientMessageType.DATA, failing)
    client.connect()
    server.accept().sendall(frame(3, data_file("a")) + frame(3, data_file("b")))
    ended(client)
    assert seen == [0] and [type(e) for e in thread_errors] == [KeyError]
    assert client.running is False


def test_server_close_ends_the_listener_quietly(connected, thread_errors):
    client, collector, connection = connected
    connection.sendall(frame(3, data_file("last")) + frame(3)[:6])
    connection.close()
    ended(client)
    assert collector.take(1) == [("data", 0, "data_00000_0.out", "last")]
    assert thread_errors == [] and (client.running, client.socket) == (False, None)
    raises_text(ConnectionError, NOT_CONNECTED, client.request_start_data_streaming)


def test_reconnect(server):
    client = RTClient("127.0.0.1", server.port)
    collector = Collector(client)
    client.connect()
    connection = server.accept()
    thread, sock = client.thread, client.socket
    client.connect()
    assert (client.thread, client.socket) == (thread, sock)
    connection.sendall(frame(3, data_file("a")))
    connection.sendall(frame(3, data_file("b")))
    assert [item[1] for item in collector.take(2)] == [0, 1]
    connection.close()
    ended(client)
    client.connect()
    second = server.accept()
    assert client.thread is not thread and client.running
    second.sendall(frame(3, data_file("c")))
    assert collector.take(1) == [("data", 0, "data_00000_0.out", "c")]
    client.disconnect()


def test_disconnect_waits_for_the_handlers(server):
    client = RTClient("127.0.0.1", server.port)
    started, release = threading.Event(), threading.Event()
    calls = []

    def slow(index, data_set):
        calls.append(index)
        started.set()
        release.wait(WAIT)

    client.register_handler(RTClientMessageType.DATA, slow)
    client.connect()
    server.accept().sendall(frame(3, data_file("a")))
    assert started.wait(WAIT)
    stopper = threading.Thread(target=client.disconnect)
    stopper.start()
    release.set()
    stopper.join(WAIT)
    assert not stopper.is_alive()
    assert calls == [0] and (client.running, client.socket, client.thread) == (False, None, None)


def test_handler_may_disconnect(server, thread_errors):
    client = RTClient("127.0.0.1", server.port)
    done = threading.Event()

    def stop(index, data_set):
        client.disconnect()
        done.set()

    client.register_handler(RTClientMessageType.DATA, stop)
    client.connect()
    listener = client.thread
    server.accept().sendall(frame(3, data_file("a")))
    assert done.wait(WAIT)
    listener.join(WAIT)
    assert not listener.is_alive() and thread_errors == []
    assert (client.running, client.socket, client.thread) == (False, None, None)


def test_select_where_poll_is_missing(server, monkeypatch):
    # Windows has no poll; its select takes any socket.
    import select
    import types
    monkeypatch.setattr(dodid, "select", types.SimpleNamespace(select=select.select))
    client = RTClient("127.0.0.1", server.port)
    collector = Collector(client)
    client.connect()
    server.accept().sendall(frame(3, data_file("a")) + frame(6, b"t"))
    assert collector.take(2) == [("data", 0, "data_00000_0.out", "a"), ("analog", 1, "t")]
    client.disconnect()


def test_largest_length_allocates_nothing(connected):
    client, collector, connection = connected
    tracemalloc.start()
    try:
        # The largest payload a frame may announce: accepted, and nothing is
        # reserved for it.
        connection.sendall(frame(6)[:4] + (2**31 - 1).to_bytes(4, sys.byteorder) + b"short")
        # The request's round trip gives the listener time to take the bytes
        # in; the announced frame then waits for payload that never comes.
        client.request_start_data_streaming()
        assert connection.recv(1) == b"S"
        assert client.running
        client.disconnect()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert collector.items.empty() and client.thread is None
    assert peak < 64 * 1024 * 1024  # far below the announced 2 GiB


def test_a_frame_is_copied_once(connected):
    # The payload is cut out of the received bytes with one copy: the
    # listener holds the received bytes and the message (and the handler's
    # text), never a further copy of a frame that may be megabytes long.
    client, collector, connection = connected
    size = 16 * 1024 * 1024
    data = frame(6, b"a" * size)
    tracemalloc.start()
    try:
        connection.sendall(data)
        delivered = collector.take(1)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert delivered == [("analog", 0, "a" * size)]
    assert peak < 2.5 * size


# ---- hostile servers and handlers, each in a fresh interpreter ----------------------------

HOSTILE_PRELUDE = """
import os, queue, resource, sys, threading
from vudiza.dodid import dodid
from test_rt_client import Server, WAIT, frame
from batch_data import data_file

errors = []
threading.excepthook = lambda args: errors.append(args.exc_value)
server = Server()
client = dodid.RTClient("127.0.0.1", server.port)
calls = queue.Queue()

def ended():
    listener = client.thread
    if listener is not None:
        listener.join(WAIT)
        assert not listener.is_alive()
    return [type(e).__name__ + ": " + str(e) for e in errors], list(calls.queue), client.running
"""

HOSTILE_CASES = {
    # Three frames in one piece; the first frame's handler disconnects.
    "handler disconnects": ("""
        def stop(index, data_set):
            calls.put(index)
            client.disconnect()
        client.register_handler(dodid.RTClientMessageType.DATA, stop)
        client.register_handler(dodid.RTClientMessageType.ANALOG_DATA, lambda i, text: calls.put(text))
        client.connect()
        listener = client.thread
        server.accept().sendall(frame(3, data_file("a")) + frame(6, b"late") + frame(3, data_file("b")))
        listener.join(WAIT)
        print(not listener.is_alive(), errors, list(calls.queue), client.thread)
        """, "True [] [0] None"),
    # Another thread disconnects while the handler of the first of three
    # buffered frames runs.
    "disconnect during a handler": ("""
        def slow(index, data_set):
            calls.put(index)
            stopper = threading.Thread(target=client.disconnect)
            stopper.start()
            while client.running:
                threading.Event().wait(0.01)
        client.register_handler(dodid.RTClientMessageType.DATA, slow)
        client.connect()
        server.accept().sendall(b"".join(frame(3, data_file(tag)) for tag in "abc"))
        print(*ended())
        """, "[] [0] False"),
    "payload of 2**31 bytes": ("""
        client.register_handler(dodid.RTClientMessageType.DATA, lambda i, ds: calls.put(i))
        client.connect()
        server.accept().sendall(frame(3)[:4] + (2**31).to_bytes(4, sys.byteorder) + bytes(100000))
        print(*ended())
        """, "['ValueError: Frame announces 2147483648 payload bytes, more than the 2147483647 a data set can "
             "hold, exiting.'] [] False"),
    "payload of 2**32 - 1 bytes after a data set": ("""
        client.register_handler(dodid.RTClientMessageType.DATA, lambda i, ds: calls.put(i))
        client.connect()
        server.accept().sendall(frame(3, data_file("a")) + bytes([255]) * 8)
        print(*ended())
        """, "['ValueError: Frame announces 4294967295 payload bytes, more than the 2147483647 a data set can "
             "hold, exiting.'] [0] False"),
    # Every descriptor below 1024 taken: the client's socket lies above.
    "socket descriptor above 1023": ("""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = 1100 if hard == resource.RLIM_INFINITY else min(1100, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
        fillers = []
        while not fillers or fillers[-1] < 1030:
            fillers.append(os.open(os.devnull, os.O_RDONLY))
        client.register_handler(dodid.RTClientMessageType.DATA, lambda i, ds: calls.put(ds.deformed_image()))
        client.connect()
        descriptor = client.socket.fileno()
        server.accept().sendall(frame(3, data_file("high")))
        print(descriptor >= 1024, calls.get(timeout=WAIT), client.running, errors)
        client.disconnect()
        """, "True high True []"),
}


@pytest.mark.parametrize("case", list(HOSTILE_CASES))
def test_hostile_cases(case, tmp_path):
    code, expected = HOSTILE_CASES[case]
    # Run away from the source tree, whose vudiza package holds no module.
    result = run_child(HOSTILE_PRELUDE + textwrap.dedent(code), timeout=120, cwd=tmp_path)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == expected


def test_process_data_directly():
    client = RTClient("127.0.0.1", 1)
    texts = []
    client.register_handler(RTClientMessageType.ANALOG_DATA, lambda i, t: texts.append((i, t)))
    assert client._RTClient__process_data(b"abc", 6.0, 4.9) == 4
    assert client._RTClient__process_data(b"", message_type=6, data_set_i=7) == 7
    assert client._RTClient__process_data(data_file("x"), 3, 41) == 42
    assert texts == [(4, "abc"), (7, "")]
    with pytest.raises(Exception, match="^Unknown message type, exiting.$"):
        client._RTClient__process_data(b"", 5, 0)
    with pytest.raises(TypeError):
        client._RTClient__process_data(b"", 6)


def test_many_frames_and_a_large_one(connected):
    import numpy as np
    import datafile_format as fmt

    client, collector, connection = connected
    connection.sendall(b"".join(frame(3, data_file("f%d" % k)) for k in range(300)))
    assert [(item[1], item[3]) for item in collector.take(300)] == [(k, "f%d" % k) for k in range(300)]
    # A frame of several megabytes arrives over many receives.
    values = np.random.default_rng(7).standard_normal(700 * 800).astype(np.float32)
    big = fmt.write("ref.tif", "big", [{"rows": 700, "cols": 800, "vars": [
        (0, "x", "", np.tile(np.arange(800, dtype=np.float32), 700)),
        (0, "y", "", np.repeat(np.arange(700, dtype=np.float32), 800)),
        (5, "sigma", "", values)]}], "null")
    received = queue.Queue()
    client.register_handler(RTClientMessageType.DATA,
                            lambda i, ds: received.put((i, ds.get_values(["sigma"])["sigma"].ravel())))
    connection.sendall(frame(3, big))
    index, sigma = received.get(timeout=WAIT)
    assert index == 300 and np.array_equal(sigma, values)
