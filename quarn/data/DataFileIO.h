#pragma once
// Reading data files from disk piecewise and writing them all or nothing.
// Paths are UTF-8 text.
#include <cstdint>
#include <cstdio>
#include <string>

#include "quarn/data/DataFileFormat.h"

namespace quarn {

// A byte range of a file (the whole file, or the raw storage of an HDF5
// dataset) read on request, so that value arrays are copied from the file
// straight into their destination.
class FileByteSource : public datafile::ByteSource {
public:
    FileByteSource() = default;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    ~FileByteSource() override;

    // Opens the file; size < 0 means up to the end of the file. False when
    // the path holds a NUL, the file cannot be opened, is not a regular file
    // (a FIFO or a device is refused without waiting on it), or is shorter
    // than the range.
    bool open(const std::string& path, int64_t offset = 0, int64_t size = -1);
    int64_t size() const override { return size_; }
    bool read(int64_t offset, void* dst, int64_t n) override;

private:
    std::FILE* file_ = nullptr;
    int64_t offset_ = 0;
    int64_t size_ = 0;
};

// Writes the bytes to a temporary file beside the target (beside the file a
// symbolic link points to, which is then replaced), its blocks reserved
// first where the file system can, flushes and closes it, then renames it
// over the target. A path holding a NUL, a target that
// exists but is not a regular file, and bytes beyond the process's file-size
// limit are refused. On any failure the temporary file is removed, the
// target is left as it was and false is returned.
bool writeFileAtomically(const std::string& path, const uint8_t* bytes, int64_t size);

}  // namespace quarn
