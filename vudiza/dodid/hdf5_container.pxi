# The HDF5 container of data sets: group "out" holds one dataset per data
# set, its bytes those of a data file. Reading checks what a member declares
# against what the file holds before anything is allocated. A save writes the
# new entry past everything the container's last saved state uses and lets
# the key lead to it only once it is in the file, so that a failed or killed
# save leaves every entry as it was (container_file.pxi says how the file is
# kept from shrinking under HDF5, container_rewrite.pxi how it is kept small).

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


cdef object _room_problem(str path, int64_t need, int64_t final_size):
    """None when the file system of path has need bytes free and the
    process's file-size limit lets a file grow to final_size bytes; else the
    OSError (naming path) that says which of the two is short. A place that
    cannot be reached counts as having room: the open reports it."""
    import errno
    import shutil
    try:
        exists = os.path.exists(path)
        free = shutil.disk_usage(path if exists else os.path.dirname(os.path.abspath(path))).free
    except OSError:
        return None
    if free < need:
        return OSError(errno.ENOSPC, "Not enough free space to save %d bytes" % need, path)
    try:
        import resource
    except ImportError:
        return None  # no such limit on this system
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    # Writing past the limit fails, and unless SIGXFSZ is ignored the signal
    # ends the process.
    if limit != resource.RLIM_INFINITY and final_size > limit:
        return OSError(errno.EFBIG, "The file-size limit leaves no room for %d more bytes" % need, path)
    return None


cdef _check_room(str path, int64_t need):
    """Refuses (OSError naming the file) a save of need more bytes that the
    free space of the file's file system or the process's file-size limit
    plainly cannot take, before anything is written."""
    try:
        size = os.path.getsize(path)
    except OSError:
        size = 0  # not there yet
    problem = _room_problem(path, need, size + need)
    if problem is not None:
        raise problem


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


cdef list _leftover_members(group):
    """Members left in group "out" by a save of an earlier version of this
    module that was killed: it wrote each entry under a temporary name
    (".saving-" and 12 hex digits) before giving it its key. They are found
    in name order, which stops past the last name they could have."""
    found = []
    prefix = _LEFTOVER_PREFIX.encode("ascii")

    def visit(name):
        if name.startswith(prefix):
            found.append(name)
        elif name > prefix:
            return True
        return None

    group.id.links.iterate(visit, idx_type=h5py.h5.INDEX_NAME, order=h5py.h5.ITER_INC)
    return [name.decode("utf-8", "surrogateescape") for name in found]



cdef tuple _holding_group(h5file, group, str key, new=None):
    """(a group without a name, the objects it holds, the names to unlink)
    for the swap that replaces key in group and removes the leftover
    temporary members: the object each of those names links to, and new
    when given, are also linked from the holding group. HDF5 writes an object's
    link count in its own header, apart from the group's index, and in any
    order: were a count to reach the file as 0 while the index still led to
    the object, HDF5 would refuse to unlink it ever after. With the second
    link no count of a linked object falls to 0 at any point of the swap;
    dropping the holding group afterwards takes the counts back (an object
    a kill then leaves with a count too high is only space a rewrite takes
    back)."""
    names = [key] + _leftover_members(group)
    holder = h5py.h5g.create(h5file.id, None)
    keeper = None
    held = []
    if new is not None:
        h5py.h5o.link(new.id, holder, b"new")
    for number, name in enumerate(names):
        if isinstance(group.get(name, getlink=True), h5py.HardLink):
            member = group[name]
            if h5py.h5o.get_info(member.id).rc == 0:
                # A count of 0 while a link leads to the object, as an
                # interrupted save of an earlier version could leave it: its
                # last link could never be dropped. A group that nothing in
                # the file reaches, kept by a link to itself, takes up the
                # missing link; it is left behind, and a rewrite drops it.
                if keeper is None:
                    keeper = h5py.h5g.create(h5file.id, None)
                    h5py.h5o.link(keeper, keeper, b"self")
                h5py.h5o.link(member.id, keeper, b"%d" % number)
            h5py.h5o.link(member.id, holder, b"old%d" % number)
            held.append(member)
    return holder, held, names


cdef _unlink_names(group, list names):
    for name in names:
        if group.get(name, getlink=True) is not None:
            del group[name]


cdef object _commit_member(h5file, group, str key, raw, _ContainerFile cfile, int64_t index_room):
    """Stores raw under key in group and returns by how many bytes that
    changed what the file's datasets hold (None when it cannot tell: the key
    led to a group).

    The new entry is written first as a dataset without a name, all of it
    past the end of what the file used, and flushed; only then does the key
    lead to it, with a second flush. A kill before that second flush leaves
    the key as it was, the unnamed entry being space that a rewrite takes
    back; an error stops every write (the caller freezes the file), so that
    nothing after the first flush reaches the file. What the key led to
    stays open, and held by a group without a name, until the swap is in
    the file, so that its space is not handed to anything written before
    then; leftover temporary members of an earlier version go in the same
    flush."""
    # Blocks for the entry and for the growth of the group's index, taken
    # before anything is written: a disk without that room fails here, and
    # a file system that allocates blocks only at write-back does not make
    # later writes and renames wait for the allocation.
    _reserve_past_end(cfile.fd, raw.size + index_room)
    new = group.create_dataset(None, data=raw)
    holder, held, names = _holding_group(h5file, group, key, new)
    h5file.flush()
    cfile.size_at_open = -1
    _unlink_names(group, names)
    group[key] = new
    h5file.flush()
    # The holding group goes first: then the count of a replaced object
    # held nowhere else falls to 0 and its space is freed when it closes.
    holder.close()
    change = raw.size
    for member in held:
        if h5py.h5o.get_info(member.id).rc == 0:
            if not isinstance(member, h5py.Dataset):
                return None
            change -= member.id.get_storage_size()
    return change


cdef _save_hdf5_member(str path, str key, raw):
    """Stores raw under key in group "out" of the HDF5 file at path (created
    when missing), replacing what the key held, within the container's size
    bound. The threads of this process take turns on each container."""
    cdef _ContainerState state = _container_state(path)
    with state.lock:
        _save_locked(state, path, key, raw)


cdef _save_locked(_ContainerState state, str path, str key, raw):
    if not os.path.exists(path):
        _check_room(path, raw.size + _HDF5_BASE_OVERHEAD)
    try:
        fd, created = _open_locked(path)
    except Exception:
        raise OSError("Cannot open " + path + ".")
    cdef int64_t known = state.known_data_bytes(os.fstat(fd))
    saved = False
    rewritten = False
    try:
        data, rewrite = _save_session(state, path, fd, created, key, raw, known, True)
        if rewrite is not None:
            # Windows cannot rename over an open file (and takes no lock on
            # it); elsewhere the lock is kept until the new file has the
            # name, so that no other process starts a save into the old one.
            if os.name == "nt":
                os.close(fd)
                fd = -1
            rewritten = _rename_over(rewrite, path)
            if not rewritten:
                if fd < 0:
                    fd, created = _open_locked(path)
                data, rewrite = _save_session(state, path, fd, False, key, raw, known, False)
        saved = True
    finally:
        if rewritten and fd >= 0:
            _close_replaced(fd)
        elif fd >= 0:
            _release_reserved(fd)
            os.close(fd)
        # A container this save created holds nothing else to keep.
        if not saved and created:
            try:
                os.remove(path)
            except OSError:
                pass
    try:
        st = os.stat(path)
    except OSError:
        state.record(None, -1)
        return
    state.record(st, data)
    if rewritten:
        state.overhead = st.st_size - data


cdef tuple _save_session(_ContainerState state, str path, int fd, bint created, str key, raw,
                         int64_t known, bint may_rewrite):
    """One HDF5 session over the open container: the checks, then the entry
    saved in place or, when that would leave the container over its size
    bound and may_rewrite is set, a rewrite of it holding the entry, written
    beside it. (The bytes its datasets hold after the save, -1 when not
    counted; the path of the rewrite, None when saved in place.)"""
    cdef _ContainerFile cfile = _ContainerFile(fd)
    try:
        h5file = _hdf5_over(cfile, created)
    except Exception:
        raise OSError("Cannot open " + path + ".")
    done = False
    try:
        group = _out_group(h5file, path, True)
        index_room = _HDF5_BASE_OVERHEAD + (len(group) if group is not None else 0) * _HDF5_OVERHEAD_PER_MEMBER
        if not created:
            _check_room(path, raw.size + index_room)
        if group is None:
            group = h5file.create_group("out")
        data = -1
        if may_rewrite:
            grown = os.fstat(fd).st_size + raw.size + index_room
            data = _data_after_save(h5file, group, key, raw.size, known, grown)
            if data >= 0 and _rewrite_due(state, grown, data):
                rewrite = _write_rewrite(state, path, h5file, cfile, group, key, raw, data)
                if rewrite is not None:
                    done = True
                    return data, rewrite
                if cfile.frozen:
                    # The copy failed after the file was changed in memory:
                    # the save goes in place in a session of its own.
                    h5file.close()
                    h5file = None
                    done = True
                    return _save_session(state, path, fd, False, key, raw, known, False)
        change = _commit_member(h5file, group, key, raw, cfile, index_room)
        done = True
        if data < 0 and known >= 0 and change is not None:
            data = known + change
        return data, None
    except BaseException:
        cfile.freeze()
        raise
    finally:
        if h5file is not None:
            try:
                h5file.close()
            except Exception:
                if done:
                    raise
