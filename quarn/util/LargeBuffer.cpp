/*
 * On Linux, advises huge pages for a large buffer from its first 4096-byte boundary to its end;
 * elsewhere it does nothing.
 */
#include "quarn/util/LargeBuffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quarn {

void adviseLargeBuffer(void* data, size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kThreshold = size_t(1) << 22;
    constexpr uintptr_t kPage = 4096;
    if (data == nullptr || bytes < kThreshold)
        return;
    // madvise needs a page-aligned start, so data at 0x1001 advises from 0x2000 and the partial
    // first page is left out.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + bytes;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace quarn
