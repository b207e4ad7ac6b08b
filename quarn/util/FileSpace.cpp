#include "quarn/util/FileSpace.h"

#include <cerrno>
#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
#endif

namespace quarn {

FileSpaceReservation reserveFileSpace(int fd, int64_t offset, int64_t bytes) noexcept {
    if (fd < 0 || offset < 0 || bytes < 0 || bytes > INT64_MAX - offset)
        return FileSpaceReservation::NotSupported;
    if (bytes == 0)
        return FileSpaceReservation::Reserved;
#if defined(_WIN32)
    // The allocation size of a file is its reserved clusters, counted from
    // its start; the end of the file stays where it is.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return FileSpaceReservation::NotSupported;
    // An allocation size below the end of the file would cut the file there.
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle, &size))
        return FileSpaceReservation::NotSupported;
    if (size.QuadPart >= offset + bytes)
        return FileSpaceReservation::Reserved;
    FILE_ALLOCATION_INFO info;
    info.AllocationSize.QuadPart = offset + bytes;
    if (::SetFileInformationByHandle(handle, FileAllocationInfo, &info, sizeof(info)))
        return FileSpaceReservation::Reserved;
    const DWORD error = ::GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? FileSpaceReservation::NoSpace
                                                                       : FileSpaceReservation::NotSupported;
#elif defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // KEEP_SIZE: the blocks are allocated but the file still reads as empty,
    // so a write that fails later leaves no stretch of zeros behind.
    int result;
    do {
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return FileSpaceReservation::Reserved;
    return errno == ENOSPC || errno == EDQUOT ? FileSpaceReservation::NoSpace
                                              : FileSpaceReservation::NotSupported;
#else
    // posix_fallocate would change the size, and where the file system has no
    // such call the C library emulates it by writing zeros.
    return FileSpaceReservation::NotSupported;
#endif
}

}  // namespace quarn
