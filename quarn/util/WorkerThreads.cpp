#include "quarn/util/WorkerThreads.h"

#include <thread>

namespace quarn {

int workerThreadCount = -1;

int numWorkerThreads() {
    if (workerThreadCount >= 1) return workerThreadCount;
    return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace quarn
