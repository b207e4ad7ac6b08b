# RTClient: client of a correlation application running in real-time mode.
#
# Wire format, server to client: frames back to back, each an 8-byte header
# (message type, payload length: unsigned 32-bit, host byte order) followed by
# the payload. Client to server: one byte per request.
#
# One listener thread per connection cuts frames out of the received bytes
# and runs the registered handlers on that thread.

cimport vudiza.dodid.quarn_data as qd


class RTClientMessageType(Enum):
    DATA = 0
    ANALOG_DATA = 1


# Codes of the frame header's message type.
cdef int _RT_SERVER_ERROR = 0
cdef int _RT_DATA_SET = 3
cdef int _RT_ANALOG_DATA_TEXT = 6

cdef Py_ssize_t _RT_HEADER_LENGTH = 8
cdef Py_ssize_t _RT_RECEIVE_BYTES = 1000000
# A data set's payload is a whole data file, and no data file reaches 2 GiB:
# a header announcing more ends the listener instead of buffering the bytes.
cdef Py_ssize_t _RT_PAYLOAD_LIMIT = qd.kMaxFileSize

# The listener waits for readability alone, with this bound, so that an idle
# connection does not keep a processor busy and a cleared running flag still
# ends the loop promptly.
cdef double _RT_POLL_SECONDS = 0.05


cdef object _rt_poller(object sock):
    # poll takes any descriptor number; select's sets stop at 1024 on POSIX
    # systems. Windows has no poll, but its select has no such bound: there
    # the socket itself stands in for the poller.
    if not hasattr(select, "poll"):
        return sock
    poller = select.poll()
    poller.register(sock, select.POLLIN)
    return poller


cdef bint _rt_wait_readable(object poller, object sock) except -1:
    # True when a receive will not block: data, an orderly close, or an
    # error that the receive then raises.
    if poller is not sock:
        return len(poller.poll(_RT_POLL_SECONDS * 1000)) > 0
    ready_to_read = select.select([sock], [], [], _RT_POLL_SECONDS)[0]
    return len(ready_to_read) > 0


cdef Py_ssize_t _rt_frame_length(object header, Py_ssize_t header_length) except -1:
    # The whole frame's length from its header, refused before a byte of
    # its payload is kept.
    payload_length = int.from_bytes(header[4:8], sys.byteorder)
    if payload_length > _RT_PAYLOAD_LIMIT:
        raise ValueError("Frame announces {} payload bytes, more than the {} a data set can hold, exiting."
                         .format(payload_length, _RT_PAYLOAD_LIMIT))
    return payload_length + header_length


cdef _rt_send_request(object client, bytes request):
    # One byte, one send; read the socket once so that a listener clearing
    # it meanwhile cannot leave us calling send on None.
    sock = client.socket
    if sock is None or not client.running:
        raise ConnectionError("Real time client is not connected.")
    sock.send(request)


class RTClient:
    """Implements a real time server client.

    Connects to a Nef-3D/Nef-2D instance working in realtime mode and forwards the desired data to
    the connected handlers."""

    def __init__(self, ip: str = socket.gethostname(), port: int = 20020) -> None:
        """Initializes the instance from a supported source.

        Args:
            ip: IP address to connect Nef-3D/Nef-2D instance working in realtime mode.
            port: port to connect to Nef-3D/Nef-2D instance working in realtime mode."""
        self.ip = ip
        self.port = port
        self.handlers = {}
        self.running = False
        self.socket = None
        self.thread = None

    def __cleanup(self):
        self.running = False
        sock = self.socket
        if sock is not None:
            sock.close()
            self.socket = None

    def __enter__(self):
        return self

    def __exit__(self, type, value, traceback):
        self.disconnect()

    def __listen(self):
        message_type = 0
        message_length = 0
        # A bytearray: appending received chunks and cutting frames off its
        # front stay linear in the bytes received, however large a frame is.
        # Nothing is reserved from a header's length: memory grows only with
        # the bytes that actually arrive.
        all_data = bytearray()
        header_length = _RT_HEADER_LENGTH
        data_set_i = 0
        # The connection this listener serves. A handler may disconnect and
        # connect again on this thread; this listener must then leave the
        # newer connection alone.
        sock = self.socket
        poller = None
        try:
            while self.running and sock is not None and self.socket is sock:
                try:
                    # Made inside the guarded block: a disconnect() right
                    # after connect() may have closed the socket already.
                    if poller is None:
                        poller = _rt_poller(sock)
                    if not _rt_wait_readable(poller, sock):
                        continue
                    data = sock.recv(_RT_RECEIVE_BYTES)
                except (BlockingIOError, InterruptedError):
                    continue
                except (OSError, ValueError):
                    # disconnect() closed the socket under the wait or the
                    # receive: an ordinary end, not an error.
                    if not self.running or self.socket is not sock:
                        break
                    raise
                if not data:
                    # The server closed the connection.
                    break
                all_data += data
                # Frames already buffered are delivered only while the
                # client still wants them: once disconnect() has been asked
                # for (by a handler, too), no handler runs again.
                while self.running and self.socket is sock:
                    if message_length == 0 and len(all_data) >= header_length:
                        message_type = int.from_bytes(all_data[0:4], sys.byteorder)
                        message_length = _rt_frame_length(all_data, header_length)
                    if message_length == 0 or message_length > len(all_data):
                        break
                    # One copy: a slice of the bytearray would be a copy
                    # of its own. The view is released before the buffer
                    # is cut, which a live view would refuse.
                    with memoryview(all_data) as view:
                        message = bytes(view[header_length:message_length])
                    del all_data[:message_length]
                    message_length = 0
                    data_set_i = self._RTClient__process_data(message, message_type, data_set_i)
        finally:
            if self.socket is sock or self.socket is None:
                self._RTClient__cleanup()
            elif sock is not None:
                sock.close()

    def __process_data(self, message: bytes | str, message_type: int, data_set_i: int) -> int:
        if message_type == _RT_DATA_SET:
            data_set = NefDataSet()
            data_set.load_from_data(message, "data_{:05d}_0.out".format(data_set_i))
            if RTClientMessageType.DATA in self.handlers:
                self.handlers[RTClientMessageType.DATA](data_set_i, data_set)
            return data_set_i + 1
        if message_type == _RT_ANALOG_DATA_TEXT:
            if RTClientMessageType.ANALOG_DATA in self.handlers:
                text = message if isinstance(message, str) else message.decode("utf-8")
                self.handlers[RTClientMessageType.ANALOG_DATA](data_set_i, text)
            return data_set_i
        if message_type == _RT_SERVER_ERROR:
            text = message if isinstance(message, str) else message.decode("utf-8")
            raise Exception("Error from server: {}".format(text))
        raise Exception("Unknown message type, exiting.")

    def register_handler(self, message_type: RTClientMessageType, handler: Callable) -> None:
        """Register handler for different message type.

        Args:
            message_type: The kind of message the handler receives.
            handler: Called as handler(data_set_index, data_set) for DATA and as
                handler(data_set_index, text) for ANALOG_DATA."""
        self.handlers[message_type] = handler

    def connect(self) -> None:
        """Connects to the server."""
        if self.running:
            return
        # A listener that is still finishing would clean up whatever
        # connection the client holds when it ends: let it end first.
        previous = self.thread
        if previous is not None and previous is not threading.current_thread():
            previous.join()
        self._RTClient__cleanup()
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.connect((self.ip, self.port))
        self.socket.setblocking(False)
        self.running = True
        self.thread = threading.Thread(target=self._RTClient__listen, daemon=True)
        self.thread.start()

    def disconnect(self) -> None:
        """Disconnects from the server."""
        self._RTClient__cleanup()
        thread = self.thread
        if thread is not None:
            # A handler that disconnects runs on the listener itself, which
            # ends once the handler returns; it must not wait for itself.
            if thread is not threading.current_thread():
                thread.join()
            self.thread = None

    def request_start_data_streaming(self) -> None:
        """Request start streaming NefDataSet files."""
        _rt_send_request(self, b"S")

    def request_stop_data_streaming(self) -> None:
        """Request stop streaming NefDataSet files."""
        _rt_send_request(self, b"P")

    def request_analog_data_while_streaming(self) -> None:
        """Request streaming analog data (in JSON format) along with data files."""
        _rt_send_request(self, b"A")
