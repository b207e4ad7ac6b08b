# The HDF5 container of data sets: group "out" holds one dataset per data
# set, its bytes those of a data file. Reading checks what a member declares
# against what the file holds before anything is allocated; replacing a
# member writes the new one under a temporary name and swaps the names only
# once it is in the file, so that a failed save leaves every entry as it was.

from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_FromStringAndSize
from libc.stdint cimport int64_t

cimport vudiza.dodid.quarn_data as qd
from vudiza.dodid.quarn_util cimport adviseLargeBuffer

# The most bytes one stored byte can stand for after deflate, the strongest
# of the usual filters (a 2-bit code for a 258-byte match): a filtered member
# that declares more than this per stored byte holds no real data file.
cdef int64_t _MAX_FILTER_EXPANSION = 1032

# What HDF5 may add to the file besides the bytes of a new member: its object
# header and the growth of the group's index and name heap, which doubles
# when it fills and so grows with the number of members.
cdef int64_t _HDF5_BASE_OVERHEAD = 64 * 1024
cdef int64_t _HDF5_OVERHEAD_PER_MEMBER = 64


cdef bint _member_is_backed(h5file, member):
    """Whether a member of group "out" is a dataset whose declared size the
    file can hold: no larger than a data file can be, and no larger than the
    storage allocated for it in this file (times what a filter can expand).
    A crafted file may declare gigabytes over a few stored bytes, which
    would otherwise be allocated and filled before decoding fails."""
    if not isinstance(member, h5py.Dataset) or member.dtype.hasobject:
        return False
    # Bytes kept in other files that the member names (any path, a device or
    # a FIFO included) are not read.
    if member.external is not None:
        return False
    count = member.size
    declared = 0 if count is None else count * member.dtype.itemsize
    if declared == 0:
        return True
    if declared > qd.kMaxFileSize:
        return False
    stored = member.id.get_storage_size()
    if stored > h5file.id.get_filesize():
        return False
    if member.id.get_create_plist().get_nfilters() == 0:
        return declared <= stored
    return declared <= stored * _MAX_FILTER_EXPANSION


cdef bytes _read_hdf5_bytes(dataset):
    """The whole contents of an HDF5 dataset as raw bytes."""
    cdef cnp.npy_intp n
    cdef cnp.ndarray view
    if dataset.dtype == np.uint8 and dataset.ndim == 1:
        # Read straight into a new bytes object instead of reading an array
        # and copying it; nothing else sees the object before it is filled.
        n = dataset.shape[0]
        result = PyBytes_FromStringAndSize(NULL, n)
        adviseLargeBuffer(PyBytes_AS_STRING(result), n)
        if n > 0:
            view = <cnp.ndarray>cnp.PyArray_SimpleNewFromData(1, &n, cnp.NPY_UINT8, PyBytes_AS_STRING(result))
            cnp.set_array_base(view, result)
            dataset.read_direct(view)
        return result
    return dataset[()].tobytes()


cdef object _contiguous_storage(dataset):
    """(file offset, byte count) of a byte dataset stored as one plain block
    of its file, or None (chunked, filtered, external or unallocated data)."""
    try:
        if (dataset.dtype != np.uint8 or dataset.ndim != 1 or dataset.chunks is not None
                or dataset.compression is not None or dataset.external is not None):
            return None
        offset = dataset.id.get_offset()
        if offset is None or dataset.id.get_storage_size() != dataset.shape[0]:
            return None
        return offset, dataset.shape[0]
    except Exception:
        return None


cdef _check_room(str path, int64_t need):
    """Refuses (OSError naming the file) a save that the free space of the
    file's file system or the process's file-size limit plainly cannot take,
    before anything is written."""
    import errno
    import shutil
    try:
        exists = os.path.exists(path)
        size = os.path.getsize(path) if exists else 0
        free = shutil.disk_usage(path if exists else os.path.dirname(os.path.abspath(path))).free
    except OSError:
        return  # a place that cannot be reached is reported by the open
    if free < need:
        raise OSError(errno.ENOSPC, "Not enough free space to save %d bytes" % need, path)
    try:
        import resource
    except ImportError:
        return  # no such limit on this system
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    # Writing past the limit fails, and unless SIGXFSZ is ignored the signal
    # ends the process.
    if limit != resource.RLIM_INFINITY and size + need > limit:
        raise OSError(errno.EFBIG, "The file-size limit leaves no room for %d more bytes" % need, path)


cdef str _unused_member_name(group):
    while True:
        name = ".saving-" + os.urandom(6).hex()
        if name not in group:
            return name


cdef int64_t _stored_bytes(group, str key):
    # Bytes the file holds for the member under key; 0 for a link or anything
    # that is not a dataset.
    if key not in group or not isinstance(group.get(key, getlink=True), h5py.HardLink):
        return 0
    member = group.get(key)
    return member.id.get_storage_size() if isinstance(member, h5py.Dataset) else 0


cdef _swap_in_member(h5file, group, str key, raw):
    # Each step is flushed before the next: the new member is complete in the
    # file before the old one is unlinked. On failure the changes are undone
    # in memory, and closing writes the group back as it was.
    temp = _unused_member_name(group)
    old = None
    swapped = False
    try:
        group.create_dataset(temp, data=raw)
        h5file.flush()
        if key in group:
            old = group.get(key, getlink=True)
            if isinstance(old, h5py.HardLink):
                # Held open, so that it can be linked again.
                old = group[key]
            del group[key]
        group.move(temp, key)
        swapped = True
        h5file.flush()
    except BaseException:
        try:
            if swapped:
                del group[key]
            elif temp in group:
                del group[temp]
            if old is not None and key not in group:
                group[key] = old
        except Exception:
            pass  # the first error is the one to report
        raise


cdef object _open_for_update(str path):
    """The HDF5 file at path open for reading and writing, created when
    missing, as h5py.File(path, "a") opens it but without HDF5's sieve
    buffer. With the buffer, a small member's bytes are written only when
    the member is closed; h5py drops an error raised there (a full disk, the
    file-size limit) and HDF5 is left in a state that crashes the process at
    the next flush. Without it the write call itself reports the failure."""
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    fapl.set_libver_bounds(h5py.h5f.LIBVER_EARLIEST, h5py.h5f.LIBVER_LATEST)
    fapl.set_sieve_buf_size(0)
    # The file name as h5py hands it to HDF5 (UTF-8 on Windows).
    name = path.encode("utf-8") if sys.platform == "win32" else os.fsencode(path)
    try:
        fid = h5py.h5f.open(name, h5py.h5f.ACC_RDWR, fapl=fapl)
    except OSError as error:
        # h5py raises OSError with the errno and leaves the subclass to be
        # picked when the error is taken as an object: an except clause
        # naming FileNotFoundError would not see it.
        if not isinstance(error, FileNotFoundError):
            raise
        fid = h5py.h5f.create(name, h5py.h5f.ACC_EXCL, fapl=fapl)
    return h5py.File(fid)


cdef object _open_for_reading(str path):
    """The HDF5 file at path open read-only; OSError, before h5py sees the
    name, for one that holds a NUL or names something other than a regular
    file."""
    if not _may_open_as_file(path):
        raise OSError("Not a regular file: " + path)
    return h5py.File(path, "r")


cdef object _out_group(h5file, str path, bint missing_ok=False):
    """Group "out" of the container at path; None when the file has no
    "out" (a dangling link counts as none) and missing_ok is set. ValueError
    when "out" is missing otherwise, or is not a group (a dataset of that
    name holds no members)."""
    group = h5file.get("out")
    if group is None and missing_ok:
        return None
    if not isinstance(group, h5py.Group):
        raise ValueError(path + " does not contain an 'out' group.")
    return group


cdef _save_hdf5_member(str path, str key, raw):
    """Stores raw under key in group "out" of the HDF5 file at path (created
    when missing), replacing what the key held."""
    existed = os.path.exists(path)
    if not existed:
        _check_room(path, raw.size + _HDF5_BASE_OVERHEAD)
    try:
        h5file = _open_for_update(path)
    except Exception:
        raise OSError("Cannot open " + path + ".")
    saved = False
    try:
        group = _out_group(h5file, path, True)
        if existed:
            members = len(group) if group is not None else 0
            _check_room(path, raw.size + _HDF5_BASE_OVERHEAD + members * _HDF5_OVERHEAD_PER_MEMBER)
        if group is None:
            group = h5file.create_group("out")
        replaced = _stored_bytes(group, key)
        _swap_in_member(h5file, group, key, raw)
        saved = True
        if 0 < raw.size <= replaced:
            # HDF5 keeps no record of free space in the file: the space of
            # the replaced member is free for this session only. A second
            # copy placed there, with the first dropped from the end of the
            # file, keeps the container from growing by one entry at every
            # replacement. The save is complete either way.
            try:
                _swap_in_member(h5file, group, key, raw)
            except Exception:
                pass
    finally:
        try:
            h5file.close()
        except Exception:
            if saved:
                raise
        # A container this save created holds nothing else to keep.
        if not saved and not existed:
            try:
                os.remove(path)
            except OSError:
                pass
