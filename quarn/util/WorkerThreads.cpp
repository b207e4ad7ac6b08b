#include "quarn/util/WorkerThreads.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quarn {

int workerThreadCount = -1;

int numWorkerThreads() {
    if (workerThreadCount >= 1) return workerThreadCount;
#if defined(__linux__)
    // The CPUs this process may run on (taskset, a container's or a batch
    // job's CPU set), not every CPU of the machine: more workers than those
    // would only queue behind each other.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace quarn
