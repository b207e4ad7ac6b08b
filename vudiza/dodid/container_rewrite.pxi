# Keeping an HDF5 container small. A save never writes into space that the
# container's last saved state may use, and HDF5 forgets freed space when a
# file closes, so every replaced entry leaves its bytes behind. Once a save
# leaves the container larger than twice the bytes its datasets hold plus
# 1 MiB, the save rewrites it: every object, attribute and link is copied
# into a new file beside it, which is then renamed over it. A kill during the
# rewrite leaves the old container whole (the next rewrite removes the
# unfinished copy); a disk or file-size limit that cannot take the copy only
# puts the rewrite off to a later save.

cdef int64_t _SIZE_SLACK = 1 << 20


cdef bint _rewrite_due(_ContainerState state, int64_t size, int64_t data):
    if size <= 2 * data + _SIZE_SLACK:
        return False
    # A container made mostly of HDF5's own index (thousands of tiny members)
    # can stay above the bound right after a rewrite. Once a rewrite here
    # has measured that overhead, the next one waits until it gains enough.
    cdef int64_t expected = data + max(state.overhead, 0)
    return size - expected >= max(_SIZE_SLACK, expected // 2)


cdef int64_t _dataset_bytes(h5file) except -1:
    """The bytes stored for the datasets of the file, each counted once
    however many hard links lead to it."""
    cdef int64_t total = 0

    def visit(name, info):
        nonlocal total
        if info.type == h5py.h5o.TYPE_DATASET:
            total += h5py.h5o.open(h5file.id, name).get_storage_size()
        return None

    h5py.h5o.visit(h5file.id, visit, info=True)
    return total


cdef tuple _rewrite_if_due(_ContainerState state, str path, h5file, int source_fd, int64_t saved_bytes,
                           int64_t data):
    """(path of a finished rewrite or None, the bytes the datasets hold or
    -1 when not counted) after a save of saved_bytes into the container open
    as h5file over source_fd. data is what the caller knows of those bytes
    (-1 when nothing); they are counted only when the size could break the
    bound."""
    cdef int64_t size = os.fstat(source_fd).st_size
    if data < 0:
        if size <= 2 * saved_bytes + _SIZE_SLACK:
            return None, -1
        data = _dataset_bytes(h5file)
    if not _rewrite_due(state, size, data):
        return None, data
    return _write_rewrite(state, path, h5file, source_fd, size, data), data


cdef object _write_rewrite(_ContainerState state, str path, h5file, int source_fd, int64_t size, int64_t data):
    """A copy of the open container written whole into a new file beside the
    file it lives in; its path, or None when it cannot be made here (no room,
    a container with several names, a root group linked from inside), with
    nothing left behind."""
    import stat
    target = os.path.realpath(path)
    try:
        st = os.stat(target)
    except OSError:
        return None
    # Another name of the same file would keep the old contents.
    if st.st_nlink > 1 or h5py.h5o.get_info(h5file["/"].id).rc > 1:
        return None
    cdef int64_t estimate = data + max(state.overhead, 0) + _SIZE_SLACK
    # The copy is never larger than the container; past the file-size limit
    # the process could be ended by a signal, so that bound is strict.
    if _room_problem(target, min(estimate, size), size) is not None:
        return None
    _remove_unfinished_rewrites(target)
    temp = target + _REWRITE_INFIX + os.urandom(6).hex()
    flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(temp, flags, 0o600)
    except OSError:
        return None
    copy = None
    try:
        if reserveFileSpace(fd, min(estimate, size)) == FileSpaceReservation.NoSpace:
            raise OSError("no room for the rewrite")
        copy = _hdf5_over(_ContainerFile(fd), True, _creation_properties(h5file))
        _copy_contents(h5file, copy)
        copy.close()
        copy = None
        _copy_user_block(h5file, source_fd, fd)
        os.chmod(temp, stat.S_IMODE(st.st_mode))
        os.close(fd)
        fd = -1
        return temp
    except Exception:
        return None
    finally:
        if fd >= 0:
            if copy is not None:
                try:
                    copy.close()
                except Exception:
                    pass
            os.close(fd)
            try:
                os.remove(temp)
            except OSError:
                pass


cdef str _REWRITE_INFIX = ".rewrite-"


cdef _remove_unfinished_rewrites(str target):
    # Only the save holding the container's lock rewrites it: any copy of
    # it still lying beside it was left by a rewrite that was killed.
    folder, name = os.path.split(target)
    prefix = name + _REWRITE_INFIX
    try:
        with os.scandir(folder or ".") as listing:
            stale = [entry.path for entry in listing if entry.name.startswith(prefix)]
    except OSError:
        return
    for leftover in stale:
        try:
            os.remove(leftover)
        except OSError:
            pass


cdef object _creation_properties(h5file):
    # The file's creation properties (user block, sizes of addresses, free
    # space strategy), with the root group's order tracking, which HDF5
    # keeps with the root group rather than with the file.
    fcpl = h5file.id.get_create_plist()
    root = h5file["/"].id.get_create_plist()
    fcpl.set_link_creation_order(root.get_link_creation_order())
    fcpl.set_attr_creation_order(root.get_attr_creation_order())
    return fcpl


cdef _copy_contents(source, copy):
    """Copies every object, link and attribute of source into the empty
    file copy. HDF5 copies a whole tree in one call, keeping objects that
    several hard links share shared, but cannot copy onto the root: the root
    is copied as a group, whose links and attributes then move to the root."""
    holder = b".rewriting"
    while holder in source["/"].id:
        holder += b"-"
    h5py.h5o.copy(source.id, b"/", copy.id, holder)
    group = copy[holder.decode()]
    names = []

    def collect(name):
        names.append(name)
        return None

    tracked = group.id.get_create_plist().get_link_creation_order() & h5py.h5p.CRT_ORDER_TRACKED
    group.id.links.iterate(collect, idx_type=h5py.h5.INDEX_CRT_ORDER if tracked else h5py.h5.INDEX_NAME)
    root = copy["/"].id
    for name in names:
        group.id.links.move(name, root, name)
    for name in group.attrs:
        attribute = group.attrs.get_id(name)
        space = attribute.get_space()
        moved = h5py.h5a.create(root, name.encode("utf-8"), attribute.get_type(), space)
        if space.get_simple_extent_type() != h5py.h5s.NULL:
            values = np.empty(attribute.shape, dtype=attribute.dtype)
            attribute.read(values)
            moved.write(values)
    del copy[holder.decode()]


cdef _copy_user_block(h5file, int source_fd, int fd):
    # HDF5 leaves the user block at the start of the file to its owner.
    cdef int64_t size = h5file.id.get_create_plist().get_userblock()
    if size > 0:
        block = bytearray(size)
        _read_at(source_fd, memoryview(block), 0)
        _write_at(fd, memoryview(block), 0)


cdef bint _take_rewrite(str temp, str path, int fd):
    """Renames the finished rewrite temp over the container (over the file a
    link leads to) and closes the container's descriptor fd; whether the
    rewrite took the container's place. The lock on fd is kept until the
    new file has the name, so that no other process starts a save into the
    old one meanwhile; Windows cannot rename over an open file, so there it
    is closed first (and there HDF5 takes no such lock)."""
    if os.name == "nt":
        os.close(fd)
    try:
        os.replace(temp, os.path.realpath(path))
        return True
    except OSError:
        try:
            os.remove(temp)
        except OSError:
            pass
        return False
    finally:
        if os.name != "nt":
            os.close(fd)
