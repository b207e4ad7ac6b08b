# Checks on the paths and names that the module hands to h5py and zipfile,
# and the forms of name it reads (a member of group "out", a part of a file
# name, a data set in an HDF5 file, a project archive). h5py and zipfile
# open whatever a name points to: a FIFO makes them wait for a writer that
# may never come, and h5py ends a name at an embedded NUL, so that another
# file (or another member) than the one named would be read or written. The
# data files themselves are opened by the core, which makes the same checks.


cdef bint _may_open_as_file(path):
    """Whether path may be handed to a library that opens it as a file: it
    holds no NUL and names a regular file or nothing yet (a missing file is
    left to the opening call to report or create)."""
    import stat
    if "\0" in os.fspath(path):
        return False
    # One look at the name: a file created between two looks (by another
    # thread's save) would otherwise be taken for something else.
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return True  # nothing there yet, or nothing the opening call will not report


cdef object _open_regular_file(path):
    """The file at path opened for binary reading, refused (OSError) unless
    it is a regular file. The open itself never waits on a FIFO, and the
    type is taken from what was opened, not from a name that may change."""
    import stat
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError("Not a regular file: {}".format(path))
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


cdef bint _is_member_name(str key):
    """Whether key names one member of group "out": h5py ends a name at a
    NUL, reads "/" as a path (a leading one from the file's root, so that a
    save would replace a member outside the group) and "." as the group.
    Names beginning _LEFTOVER_PREFIX are those an earlier version gave
    entries while saving them; a save removes what it finds under them."""
    return (key != "" and key != "." and "/" not in key and "\0" not in key
            and not key.startswith(_LEFTOVER_PREFIX))


cdef str _LEFTOVER_PREFIX = ".saving-"


cdef bint _is_plain_name_part(str text):
    """Whether text may stand inside a file name in a destination directory:
    a path separator in it (possible in an HDF5 key or a name set by hand)
    would place the file outside that directory. Both separators are
    refused everywhere, so a name means the same on every system."""
    return "/" not in text and "\\" not in text


cdef object _hdf5_name_parts(file_name):
    """[path, key] of a name of a data set in an HDF5 file ("<path>.h5:out:<key>"),
    or None for any other name. Untyped: a name that is not a str fails at its
    split, with the error that names the missing method."""
    parts = file_name.split(":out:")
    if len(parts) == 2 and parts[0].endswith(".h5"):
        return parts
    return None


cdef bint _is_project_name(name):
    """Whether name names a project archive (".y3d"). os and zipfile refuse
    a name holding a NUL themselves (ValueError); the test here only makes
    such a name fail with the project's own message."""
    return name.endswith(".y3d") and "\0" not in name
