"""Delivery of one large frame by the real-time client (run by hand):
    DODID_BUILD_DIR=build/<dir> python benchmarks/bench_rt_client.py

A loopback server sends one analog-data frame of SIZE bytes; the time runs
from the first byte sent to the handler's call, and the traced peak is the
memory the listener held for the frame meanwhile."""
import queue
import socket
import sys
import threading
import time
import tracemalloc

from bench_common import ROOT  # noqa: F401  (puts the built module on the path)

from vudiza.dodid.dodid import RTClient, RTClientMessageType  # noqa: E402

SIZE = 8 * 1024 * 1024
REPEAT = 20


def frame(code, payload):
    return code.to_bytes(4, sys.byteorder) + len(payload).to_bytes(4, sys.byteorder) + payload


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    delivered = queue.Queue()
    client = RTClient("127.0.0.1", listener.getsockname()[1])
    client.register_handler(RTClientMessageType.ANALOG_DATA, lambda index, text: delivered.put(time.perf_counter()))
    client.connect()
    connection, _ = listener.accept()
    data = frame(6, b"a" * SIZE)

    def deliver():
        start = time.perf_counter()
        connection.sendall(data)
        return delivered.get(timeout=30) - start

    times = sorted(deliver() for _ in range(REPEAT))
    # Traced apart: tracing slows every allocation down.
    tracemalloc.start()
    deliver()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    client.disconnect()
    connection.close()
    listener.close()
    mib = SIZE / (1 << 20)
    print(f"one {mib:.0f} MiB frame: best {times[0] * 1e3:.2f} ms, median {times[REPEAT // 2] * 1e3:.2f} ms; "
          f"traced peak {peak / SIZE:.2f} x the payload")


if __name__ == "__main__":
    main()
