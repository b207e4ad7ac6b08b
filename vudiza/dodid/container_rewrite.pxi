# Keeping an HDF5 container small. A save never writes into space that the
# container's last saved state may use, and HDF5 forgets freed space when a
# file closes, so every replaced entry leaves its bytes behind. When a save
# would leave the container larger than twice the bytes its datasets hold
# plus 1 MiB, the save rewrites it instead: every object, attribute and link
# is copied into a new file beside it, the new entry written there in place
# of the one it replaces, and the new file renamed over the old one. A kill
# during the rewrite leaves the old container whole (the next rewrite
# removes the unfinished copy); a disk or file-size limit that cannot take
# the copy only puts the rewrite off, the entry being saved in place.

cdef int64_t _SIZE_SLACK = 1 << 20


cdef bint _rewrite_due(_ContainerState state, int64_t size, int64_t data):
    if size <= 2 * data + _SIZE_SLACK:
        return False
    # A container made mostly of HDF5's own index (thousands of tiny members)
    # can stay above the bound right after a rewrite. Once a rewrite here
    # has measured that overhead, the next one waits until it gains enough.
    cdef int64_t expected = data + state.overhead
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


cdef int64_t _freed_by_replacing(group, str key) except -1:
    # The bytes the dataset under key holds when that key is its only link
    # (a count of 0 is one an interrupted save left short).
    link = group.get(key, getlink=True)
    if not isinstance(link, h5py.HardLink):
        return 0
    member = group[key]
    if not isinstance(member, h5py.Dataset) or h5py.h5o.get_info(member.id).rc > 1:
        return 0
    return member.id.get_storage_size()


cdef int64_t _data_after_save(h5file, group, str key, int64_t saved_bytes, int64_t known,
                              int64_t grown) except -2:
    """The bytes the file's datasets will hold once saved_bytes replace what
    key holds; known is what they hold now (-1 when not known). They are
    counted only when the size after the save, at most grown, could break
    the bound; -1 when it cannot."""
    if known < 0:
        if grown <= 2 * saved_bytes + _SIZE_SLACK:
            return -1
        known = _dataset_bytes(h5file)
    return known - _freed_by_replacing(group, key) + saved_bytes


cdef object _write_rewrite(_ContainerState state, str path, h5file, _ContainerFile source, group, str key, raw,
                           int64_t data):
    """Writes the container open as h5file, with raw under key in group
    "out" instead of what the key holds, into a new file beside the file it
    lives in, and returns its path; None when the copy cannot be made here
    (no room, a container with several names, a root group linked from
    inside), with nothing left behind. Once the copy has begun the source is
    frozen, as what the key held is unlinked from it in memory so that it is
    not copied; the caller then saves in place in a new session if the copy
    fails."""
    import stat
    target = os.path.realpath(path)
    try:
        st = os.stat(target)
    except OSError:
        return None
    # Another name of the same file would keep the old contents.
    if st.st_nlink > 1 or h5py.h5o.get_info(h5file["/"].id).rc > 1:
        return None
    # The copy holds at most what the container holds and the new entry;
    # past the file-size limit the process could be ended by a signal, so
    # that bound is strict.
    cdef int64_t largest = st.st_size + raw.size + _HDF5_BASE_OVERHEAD
    cdef int64_t estimate = min(data + state.overhead + _SIZE_SLACK, largest)
    if _room_problem(target, estimate, largest) is not None:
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
        _reserve_past_end(fd, estimate)
        source.frozen = True
        holder, held, names = _holding_group(h5file, group, key)
        _unlink_names(group, names)
        copy = _hdf5_over(_ContainerFile(fd), True, _creation_properties(h5file))
        _copy_contents(h5file, copy)
        out = copy["out"]
        if key in out:
            del out[key]
        out.create_dataset(key, data=raw)
        copy.close()
        copy = None
        _release_reserved(fd)
        _copy_user_block(h5file, source.fd, fd)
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
        _read_whole(source_fd, block, 0)
        _write_whole(fd, memoryview(block), 0)


cdef bint _rename_over(str temp, str path):
    """Renames the finished rewrite temp over the container (over the file a
    link leads to); whether it took the container's place. It is removed
    when it did not."""
    try:
        os.replace(temp, os.path.realpath(path))
        return True
    except OSError:
        try:
            os.remove(temp)
        except OSError:
            pass
        return False


cdef _close_replaced(int fd):
    """Closes the descriptor of a container that a rewrite has replaced on a
    thread of its own: closing the last descriptor of a file that no name
    leads to any more is when the file system releases its blocks, which
    takes a few milliseconds for a large file, and the save need not wait."""
    try:
        threading.Thread(target=os.close, args=(fd,), daemon=True).start()
    except RuntimeError:  # no thread could be started: close it here
        os.close(fd)
