#pragma once
// Whole-file reading and all-or-nothing writing of data files. Paths are
// UTF-8 text.
#include <cstdint>
#include <memory>
#include <string>

namespace quarn {

// Reads the whole file; false when it cannot be opened or read, or is
// larger than maxSize bytes.
bool readWholeFile(const std::string& path, std::unique_ptr<uint8_t[]>& bytes, int64_t& size,
                   int64_t maxSize);

// Writes the bytes to a temporary file beside the target, flushes and
// closes it, then renames it over the target. On any failure the temporary
// file is removed, the target is left as it was and false is returned.
bool writeFileAtomically(const std::string& path, const uint8_t* bytes, int64_t size);

}  // namespace quarn
