"""One child process on a fresh pseudo-terminal, driven the way a user types.

`Session` starts a command with the slave side of a pty as its standard
streams (and as its controlling terminal), writes keys to the master side and
reads everything the child draws. It can tell when the child has finished
reacting to a key: all input has been read from the terminal, no output is
pending, and every thread of the child is asleep. It reads the child's CPU
time while it runs (the kernel's per-process CPU clock, in nanoseconds, dead
threads included) and its resource usage when it exits (`os.wait4`).
"""

from __future__ import annotations

import ctypes
import errno
import fcntl
import os
import select
import struct
import termios
import time

TIOCINQ = getattr(termios, "TIOCINQ", 0x541B)


class ChildTimeout(RuntimeError):
    pass


def _process_cpu_clock(pid: int) -> int:
    # The clock id that clock_getcpuclockid(pid) would return: the whole
    # process (CPUCLOCK_PERTHREAD clear), scheduler time (CPUCLOCK_SCHED = 2).
    return ctypes.c_int32(((~pid) << 3) | 2).value


class Session:
    def __init__(self, argv: list[str], env: dict[str, str], rows: int = 24, cols: int = 80):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        pid = os.fork()
        if pid == 0:  # child
            try:
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                os.closerange(3, 1024)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.pid = pid
        os.set_blocking(self.master, False)
        self.clock = _process_cpu_clock(pid)
        self.output_bytes = 0
        self.tail = b""  # the last bytes of output, for diagnostics
        self.exited: tuple[int, os.struct_rusage] | None = None

    # -- output -------------------------------------------------------------

    def _read_some(self) -> int:
        try:
            data = os.read(self.master, 1 << 16)
        except BlockingIOError:
            return 0
        except OSError as exc:
            if exc.errno == errno.EIO:
                return 0
            raise
        self.output_bytes += len(data)
        self.tail = (self.tail + data)[-4096:]
        return len(data)

    def drain(self) -> None:
        while self._read_some():
            pass

    def wait_output(self, timeout: float) -> int | None:
        """Waits for output; returns the perf_counter_ns at which it arrived."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                now = time.perf_counter_ns()
                if self._read_some():
                    return now
                if self.poll_exit():
                    return None

    # -- the child's state --------------------------------------------------

    def input_pending(self) -> int:
        buf = fcntl.ioctl(self.slave, TIOCINQ, b"\0\0\0\0")
        return struct.unpack("i", buf)[0]

    def all_threads_asleep(self) -> bool:
        try:
            tasks = os.listdir(f"/proc/{self.pid}/task")
        except FileNotFoundError:
            return True
        for task in tasks:
            try:
                with open(f"/proc/{self.pid}/task/{task}/stat", "rb") as f:
                    stat = f.read()
            except FileNotFoundError:
                continue
            state = stat[stat.rindex(b")") + 2 : stat.rindex(b")") + 3]
            if state not in (b"S", b"Z", b"X", b"T", b"t"):
                return False
        return True

    def settle(self, timeout: float = 120.0, quiet: float = 0.0002) -> None:
        """Returns once the child has consumed all input, drawn everything and
        gone to sleep waiting for more."""
        deadline = time.monotonic() + timeout
        while True:
            ready, _, _ = select.select([self.master], [], [], quiet)
            if ready and self._read_some():
                continue
            if self.poll_exit():
                return
            if self.input_pending() == 0 and self.all_threads_asleep():
                # Output written just before the threads fell asleep.
                ready, _, _ = select.select([self.master], [], [], 0)
                if not (ready and self._read_some()):
                    return
            if time.monotonic() > deadline:
                raise ChildTimeout(f"child {self.pid} did not settle; output tail {self.tail!r}")

    def cpu_ns(self) -> int:
        return time.clock_gettime_ns(self.clock)

    # -- input --------------------------------------------------------------

    def send(self, data: bytes) -> int:
        """Writes `data` whole (reading output meanwhile, so that the child
        never blocks on a full terminal); returns perf_counter_ns of the
        first write."""
        start = time.perf_counter_ns()
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.master, view)
                view = view[n:]
            except BlockingIOError:
                select.select([self.master], [self.master], [], 0.01)
                self.drain()
        return start

    def key(self, data: bytes, timeout: float = 120.0) -> int | None:
        """Sends one key and waits until the child has fully reacted;
        returns the latency to the first output byte in ns (None if the key
        produced no output)."""
        sent = self.send(data)
        first = self.wait_output(timeout=min(timeout, 2.0))
        self.settle(timeout=timeout)
        return None if first is None else first - sent

    # -- exit ---------------------------------------------------------------

    def poll_exit(self) -> bool:
        if self.exited is None:
            pid, status, usage = os.wait4(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.exited = (status, usage)
        return self.exited is not None

    def finish(self, submit: bytes, timeout: float = 120.0) -> os.struct_rusage:
        """Sends the submit key and waits for the child to exit; returns its
        resource usage."""
        if submit:
            self.send(submit)
        deadline = time.monotonic() + timeout
        while not self.poll_exit():
            select.select([self.master], [], [], 0.005)
            self.drain()
            if time.monotonic() > deadline:
                self.kill()
                raise ChildTimeout(f"child {self.pid} did not exit; output tail {self.tail!r}")
        self.close()
        assert self.exited is not None
        status, usage = self.exited
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(f"child exited with status {status}; output tail {self.tail!r}")
        return usage

    def kill(self) -> None:
        if self.exited is None:
            try:
                os.kill(self.pid, 9)
            except ProcessLookupError:
                pass
            _, status, usage = os.wait4(self.pid, 0)
            self.exited = (status, usage)
        self.close()

    def close(self) -> None:
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.master = self.slave = -1


def rusage_cpu_ns(usage: os.struct_rusage) -> int:
    return round((usage.ru_utime + usage.ru_stime) * 1e9)
