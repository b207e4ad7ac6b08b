#pragma once
// The number of worker threads a computation may start, set process-wide.

namespace quarn {

// Process-wide worker count; below 1 (the initial -1) means as many as
// numWorkerThreads finds.
extern int workerThreadCount;
// workerThreadCount when at least 1, else the number of CPUs the calling
// thread may run on (Linux), or std::thread::hardware_concurrency elsewhere
// (which may be 0 when unknown; callers use at least one worker).
int numWorkerThreads();

}  // namespace quarn
