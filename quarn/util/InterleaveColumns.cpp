#include "quarn/util/InterleaveColumns.h"

#include <algorithm>
#include <cstring>

#include "quarn/util/ForEachPart.h"
#include "quarn/util/WorkerThreads.h"

namespace quarn {

namespace {

// Records are filled a tile at a time, field by field: each field is read
// in order and the tile's records stay in the core's cache until all their
// fields are in.
void interleaveRange(const float* const* columns, std::size_t fields, std::size_t begin, std::size_t end,
                     float* records) {
    constexpr std::size_t tile = 512;
    for (std::size_t t0 = begin; t0 < end; t0 += tile) {
        const std::size_t n = std::min(end, t0 + tile) - t0;
        float* row = records + t0 * fields;
        for (std::size_t f = 0; f < fields; ++f) {
            const float* from = columns[f] + t0;
            float* to = row + f;
            for (std::size_t i = 0; i < n; ++i)
                to[i * fields] = from[i];
        }
    }
}

}  // namespace

void interleaveColumns(const float* const* columns, std::size_t fields, std::size_t count, float* records) {
    if (fields == 0 || count == 0)
        return;
    if (fields == 1) {
        std::memcpy(records, columns[0], count * sizeof(float));
        return;
    }
    // A part of fewer values than this is not worth a thread; above it, the
    // copy and the first touch of the target's pages run side by side.
    constexpr std::size_t minValuesPerPart = std::size_t(1) << 20;
    forEachPart(count, static_cast<unsigned>(numWorkerThreads()), std::max<std::size_t>(minValuesPerPart / fields, 1),
                [&](std::size_t begin, std::size_t end) { interleaveRange(columns, fields, begin, end, records); });
}

}  // namespace quarn
