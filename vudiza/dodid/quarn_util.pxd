from libc.stdint cimport int32_t, int64_t
from libcpp.optional cimport optional
from libcpp.string cimport string


cdef extern from "quarn/util/Logger.h" namespace "quarn":
    void init_plog_all_statically_message_only_console_cerr(int maxSeverity) except +


cdef extern from "quarn/util/StringUtils.h" namespace "quarn":
    optional[string] changeFileExtension(const string& file, const string& ext) except +
    optional[int32_t] stoi_maybe(const string& text) except +


cdef extern from "quarn/util/InterleaveColumns.h" namespace "quarn":
    void interleaveColumns(const float** columns, size_t fields, size_t count, float* records) nogil


cdef extern from "quarn/util/LargeBuffer.h" namespace "quarn":
    void adviseLargeBuffer(void* data, size_t bytes)


cdef extern from "quarn/util/FileSpace.h" namespace "quarn":
    cdef enum class FileSpaceReservation:
        Reserved
        NotSupported
        NoSpace
    FileSpaceReservation reserveFileSpace(int fd, int64_t offset, int64_t bytes)
