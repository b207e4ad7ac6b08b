#pragma once
// Splitting a loop over [0, n) into consecutive parts, one thread each.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn {

// The number of parts forEachPart makes of [0, n): up to `threads`, each of
// at least `minPart` elements, and at least one. Part k of them is
// [n * k / parts, n * (k + 1) / parts).
inline std::size_t partCount(std::size_t n, unsigned threads, std::size_t minPart) {
    return std::clamp<std::size_t>(n / std::max<std::size_t>(minPart, 1), 1, std::max(1u, threads));
}

// Runs fn(k, begin, end) for every part k of [0, n) (see partCount), one
// thread per part (the calling thread takes part 0); returns when all are
// done. `fn` must not throw. Where no thread can be started, the part runs
// on the calling thread.
template <typename F>
void forEachNumberedPart(std::size_t n, unsigned threads, std::size_t minPart, const F& fn) {
    const std::size_t parts = partCount(n, threads, minPart);
    std::vector<std::thread> workers;
    workers.reserve(parts);  // no allocation once threads run
    for (std::size_t k = 1; k < parts; ++k) {
        const std::size_t begin = n * k / parts, end = n * (k + 1) / parts;
        try {
            workers.emplace_back([&fn, k, begin, end] { fn(k, begin, end); });
        } catch (const std::system_error&) {
            fn(k, begin, end);
        }
    }
    fn(std::size_t(0), std::size_t(0), n / parts);
    for (std::thread& w : workers)
        w.join();
}

// forEachNumberedPart without the part's number: fn(begin, end).
template <typename F>
void forEachPart(std::size_t n, unsigned threads, std::size_t minPart, const F& fn) {
    forEachNumberedPart(n, threads, minPart,
                        [&fn](std::size_t, std::size_t begin, std::size_t end) { fn(begin, end); });
}

}  // namespace quarn
