#pragma once
// Splitting a loop over [0, n) into consecutive parts, one thread each.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn {

// Runs fn(begin, end) over [0, n) in up to `threads` consecutive parts of
// at least `minPart` elements each, one thread per part (the calling thread
// takes the first); returns when all are done. `fn` must not throw. Where no
// thread can be started, the part runs on the calling thread.
template <typename F>
void forEachPart(std::size_t n, unsigned threads, std::size_t minPart, const F& fn) {
    const std::size_t parts =
        std::clamp<std::size_t>(n / std::max<std::size_t>(minPart, 1), 1, std::max(1u, threads));
    std::vector<std::thread> workers;
    workers.reserve(parts);  // no allocation once threads run
    for (std::size_t k = 1; k < parts; ++k) {
        const std::size_t begin = n * k / parts, end = n * (k + 1) / parts;
        try {
            workers.emplace_back([&fn, begin, end] { fn(begin, end); });
        } catch (const std::system_error&) {
            fn(begin, end);
        }
    }
    fn(0, n / parts);
    for (std::thread& w : workers)
        w.join();
}

}  // namespace quarn
