# The file under an HDF5 container while a save writes it, and what this
# process knows of each container: the lock its threads take turns on and
# the bytes its datasets held after the last save made here.
#
# A save hands h5py the open file as a Python file object (h5py's "fileobj"
# driver) rather than a name, for three reasons. HDF5 cuts a file back to its
# end of allocated space when it flushes or closes, and that can come before
# the superblock recording the new end reaches the file: a process killed in
# between leaves a file shorter than its superblock says, which HDF5 refuses
# to open. Through this object the file only ever grows; what lies past the
# recorded end is taken by the next save. Without the driver's buffering,
# a write fails at the write call itself (a full disk, the file-size limit),
# where h5py reports it. And a failed save can stop every later write, so
# that closing leaves the file as its last flush did.

cimport cython
from libc.stdint cimport int64_t

from vudiza.dodid.quarn_util cimport FileSpaceReservation, reserveFileSpace


@cython.internal
cdef class _ContainerFile:
    """A descriptor read and written at the offsets h5py's file-object
    driver asks for. Past the end of the file it reads zeros, as HDF5's own
    drivers do; truncate only ever extends the file."""
    cdef int fd
    cdef int64_t position
    # Set when a save fails: later writes are dropped, so that closing the
    # HDF5 file writes nothing more.
    cdef bint frozen
    # The size of the file when it was opened, while nothing of this save
    # has been flushed (-1 afterwards): the file's last saved state then lies
    # wholly within it, and what a failed save wrote past it can go.
    cdef int64_t size_at_open

    def __cinit__(self, int fd):
        self.fd = fd
        self.size_at_open = os.fstat(fd).st_size

    cdef freeze(self):
        """Drops every later write; gives back what a save that failed
        before its first flush wrote past the end of the file."""
        self.frozen = True
        try:
            if 0 <= self.size_at_open < os.fstat(self.fd).st_size:
                os.ftruncate(self.fd, self.size_at_open)
        except OSError:
            pass  # the error that stopped the save is the one to report

    def seek(self, int64_t offset, int whence=0):
        if whence == 0:
            self.position = offset
        elif whence == 1:
            self.position += offset
        else:
            self.position = os.fstat(self.fd).st_size + offset
        return self.position

    def tell(self):
        return self.position

    def readinto(self, buffer):
        cdef Py_ssize_t n = _read_whole(self.fd, buffer, self.position)
        self.position += n
        return n

    def write(self, buffer):
        view = memoryview(buffer).cast("B")
        if not self.frozen:
            _write_whole(self.fd, view, self.position)
        self.position += len(view)
        return len(view)

    def truncate(self, size=None):
        if size is not None and not self.frozen and size > os.fstat(self.fd).st_size:
            os.ftruncate(self.fd, size)
        return size

    def flush(self):
        pass


# Reads and writes at an offset without moving the descriptor's position;
# Windows has neither call and seeks first.
cdef bint _HAS_POSITIONED_IO = hasattr(os, "preadv") and hasattr(os, "pwrite")


cdef Py_ssize_t _read_whole(int fd, buffer, int64_t offset) except -1:
    """Fills buffer from offset of the file, with zeros past its end, as
    HDF5's own drivers read; the byte count."""
    view = memoryview(buffer).cast("B")
    cdef Py_ssize_t n = len(view)
    cdef Py_ssize_t done = 0
    cdef Py_ssize_t got
    while done < n:
        if _HAS_POSITIONED_IO:
            got = os.preadv(fd, [view[done:]], offset + done)
        else:
            os.lseek(fd, offset + done, os.SEEK_SET)
            data = os.read(fd, n - done)
            got = len(data)
            view[done:done + got] = data
        if got == 0:
            view[done:] = bytes(n - done)
            break
        done += got
    return n


cdef _write_whole(int fd, view, int64_t offset):
    # A single write may take only part of a large buffer.
    cdef Py_ssize_t done = 0
    while done < len(view):
        if _HAS_POSITIONED_IO:
            done += os.pwrite(fd, view[done:], offset + done)
        else:
            os.lseek(fd, offset + done, os.SEEK_SET)
            done += os.write(fd, view[done:])


cdef bint _reserve_past_end(int fd, int64_t extra) except -1:
    """Reserves extra bytes past the end of the file where the file system
    can, so that what HDF5 writes there later cannot fail for lack of room;
    OSError (ENOSPC) when the disk has no such room."""
    import errno
    if reserveFileSpace(fd, os.fstat(fd).st_size, extra) == FileSpaceReservation.NoSpace:
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
    return True


cdef _release_reserved(int fd):
    # Blocks reserved past the end and left unused are given back: cutting
    # a file at its own size drops them and changes nothing else.
    try:
        os.ftruncate(fd, os.fstat(fd).st_size)
    except OSError:
        pass


cdef _lock_for_writing(int fd):
    """The advisory lock HDF5 itself takes on a file it opens for writing
    (flock, exclusive, without waiting): a save in another process, or an
    HDF5 file open elsewhere, makes this raise OSError. Where the file system
    has no such locks, or HDF5_USE_FILE_LOCKING is FALSE (or 0), HDF5 goes on
    without one and so does this; Windows has none."""
    if os.environ.get("HDF5_USE_FILE_LOCKING", "").upper() in ("FALSE", "0"):
        return
    try:
        import fcntl
    except ImportError:
        return
    import errno
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
            raise


cdef tuple _open_locked(str path):
    """(descriptor, created) of the regular file at path, opened for reading
    and writing (created when missing) and locked. A rewrite may replace the
    file between the open and the lock; the file then open is no longer the
    one the name leads to, so the name is opened again."""
    import stat
    flags = os.O_RDWR | getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NONBLOCK", 0)
    for attempt in range(100):
        try:
            fd = os.open(path, flags | os.O_CREAT | os.O_EXCL, 0o666)
            created = True
        except FileExistsError:
            fd = os.open(path, flags)
            created = False
        try:
            opened = os.fstat(fd)
            if not stat.S_ISREG(opened.st_mode):
                raise OSError("Not a regular file: " + path)
            _lock_for_writing(fd)
            named = os.stat(path)
            if (named.st_dev, named.st_ino) == (opened.st_dev, opened.st_ino):
                return fd, created
        except FileNotFoundError:
            pass
        except BaseException:
            os.close(fd)
            raise
        os.close(fd)
    raise OSError("The file keeps being replaced: " + path)


cdef object _hdf5_over(_ContainerFile cfile, bint create, fcpl=None):
    """An h5py.File over the open container file: a new, empty one when
    create is set (with fcpl's creation properties when given), else the
    file already there. The superblock stays at the version the file's
    features need, readable by as many HDF5 versions as possible."""
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    fapl.set_fileobj_driver(h5py.h5fd.fileobj_driver, cfile)
    fapl.set_libver_bounds(h5py.h5f.LIBVER_EARLIEST, h5py.h5f.LIBVER_LATEST)
    # The driver takes the file object from fapl; the name is only shown.
    name = repr(cfile).encode("ascii", "replace")
    if create:
        fid = h5py.h5f.create(name, h5py.h5f.ACC_TRUNC, fapl=fapl, fcpl=fcpl)
    else:
        fid = h5py.h5f.open(name, h5py.h5f.ACC_RDWR, fapl=fapl)
    return h5py.File(fid)


@cython.internal
cdef class _ContainerState:
    """What this process knows of one container: the lock its threads take
    turns on, and, as the last save here left the file (its identity, size
    and modification time), the bytes its datasets held; and the bytes a
    rewrite of it here took beyond them (0 until one has)."""
    cdef object lock
    cdef tuple signature
    cdef int64_t data_bytes
    cdef int64_t overhead

    def __cinit__(self):
        self.lock = threading.RLock()

    cdef int64_t known_data_bytes(self, stat_result):
        """The data bytes recorded for the file as stat_result shows it, or
        -1 when the file is not as the last save here left it."""
        return self.data_bytes if self.signature == _file_signature(stat_result) else -1

    cdef void record(self, stat_result, int64_t data_bytes):
        if data_bytes < 0:
            self.signature = None
        else:
            self.signature = _file_signature(stat_result)
            self.data_bytes = data_bytes


cdef tuple _file_signature(stat_result):
    return (stat_result.st_dev, stat_result.st_ino, stat_result.st_size, stat_result.st_mtime_ns)


cdef object _states_lock = threading.Lock()
cdef dict _states = {}


cdef _ContainerState _container_state(path):
    """The state of the container at path, one per file whatever name leads
    to it (links resolved, case folded where the system folds it)."""
    key = os.path.normcase(os.path.realpath(path))
    with _states_lock:
        state = _states.get(key)
        if state is None:
            state = _ContainerState()
            _states[key] = state
        return state


cdef object _container_lock(path, error=OSError):
    """The lock that the threads of this process take turns on for the
    container at path; a name that cannot be a file's (a NUL in it) raises
    error with the "Cannot open" message of the caller."""
    try:
        return _container_state(path).lock
    except (ValueError, TypeError):
        raise error("Cannot open " + path + ".")
