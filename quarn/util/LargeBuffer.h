#pragma once
// Large value arrays and file buffers are touched once from start to end
// right after allocation; on systems with transparent huge pages, asking for
// them avoids one page fault per 4 KiB (the same advice numpy gives for its
// large arrays).
#include <cstddef>

namespace quarn {

// Advises huge pages for the page-aligned part of a buffer of at least
// 4 MiB; does nothing for smaller buffers or where the system has no such
// advice.
void adviseLargeBuffer(void* data, size_t bytes) noexcept;

}  // namespace quarn
