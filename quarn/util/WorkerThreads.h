#pragma once
// The number of worker threads a computation may start, set process-wide.

namespace quarn {

// Process-wide worker count; below 1 (the initial -1) means the machine's
// hardware concurrency.
extern int workerThreadCount;
// workerThreadCount when at least 1, else std::thread::hardware_concurrency
// (which may be 0 when unknown; callers use at least one worker).
int numWorkerThreads();

}  // namespace quarn
