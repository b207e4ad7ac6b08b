"""Running a snippet in a fresh interpreter, for cases that may hang, crash
or exhaust memory and must not take the test process with them."""
import os
import subprocess
import sys
import textwrap

# Set by the sanitizer run: an instrumented module needs its runtimes
# preloaded, and those reserve far more address space than any limit a test
# would set.
UNDER_SANITIZER = "asan" in os.environ.get("LD_PRELOAD", "")


def child_env():
    """The test process's environment (sanitizer settings included) with the
    module's search path handed down."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env


def run_child(code, timeout=60, cwd=None, address_space=None, file_size=None):
    """Runs code (dedented) with `python -c` and returns the CompletedProcess
    (text output). address_space and file_size are byte limits set in the
    child before it starts; address_space is ignored under a sanitizer.
    A child still running after timeout seconds is killed and the
    TimeoutExpired propagates."""
    limits = []
    if address_space is not None and not UNDER_SANITIZER:
        limits.append(("RLIMIT_AS", address_space))
    if file_size is not None:
        limits.append(("RLIMIT_FSIZE", file_size))

    def preexec():
        import resource
        import signal
        # A write past the file-size limit must fail with EFBIG, not kill.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for name, value in limits:
            resource.setrlimit(getattr(resource, name), (value, value))

    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=timeout, cwd=cwd, env=child_env(),
        preexec_fn=preexec if limits else None)
