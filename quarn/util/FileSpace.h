#pragma once
// Reserving the blocks of a file before writing it. A file system that
// allocates blocks only at write-back (ext4's delayed allocation) otherwise
// allocates them all when the new file is renamed over an old one, and the
// rename waits for it; blocks reserved up front also turn a disk that cannot
// hold the file into an error before anything is written.
#include <cstdint>

namespace quarn {

enum class FileSpaceReservation {
    Reserved,      // the blocks are allocated
    NotSupported,  // the file system (or the kind of file) cannot reserve; write as usual
    NoSpace,       // the disk or the user's quota cannot hold that many bytes
};

// Reserves `bytes` bytes from `offset` of the open file `fd` (a C runtime
// descriptor) without changing its size; blocks already held stay as they
// are.
FileSpaceReservation reserveFileSpace(int fd, int64_t offset, int64_t bytes) noexcept;

}  // namespace quarn
