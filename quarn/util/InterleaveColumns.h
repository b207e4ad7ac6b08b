#pragma once
// Interleaving columns of floats into records: the layout of a structured
// array with one float field per column.
#include <cstddef>

namespace quarn {

// records[i * fields + f] = columns[f][i] for i < count and f < fields.
// Large copies are split over the worker threads (numWorkerThreads: the set
// worker count, or the CPUs the process may run on); every record is written
// whole, so the target needs no clearing first.
void interleaveColumns(const float* const* columns, std::size_t fields, std::size_t count, float* records);

}  // namespace quarn
