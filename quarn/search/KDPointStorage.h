#pragma once
// Point storage of a KD tree: a flat copy of n points of `dimension`
// coordinates each, and a permutation of their storage indexes that the tree
// build reorders (the points themselves never move).
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quarn/util/ForEachPart.h"
#include "quarn/util/UninitializedVector.h"
#include "quarn/util/WorkerThreads.h"

namespace quarn {

template <typename T>
class KDTree;

// Sum of squared coordinate differences of two points, in T.
template <typename T>
T squaredDistance(std::span<const T> a, std::span<const T> b) {
    if (a.size() != b.size())
        throw std::length_error("size of points are not the same");
    T sum = T(0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const T d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

template <typename T>
T squaredDistance(const std::vector<T>& a, const std::vector<T>& b) {
    return squaredDistance(std::span<const T>(a), std::span<const T>(b));
}

template <typename T>
class KDPointStorage {
public:
    // Copies the points. Throws std::domain_error for dimension 0, no
    // points, a point whose length is not the dimension, or a coordinate
    // that is not finite (such a point could never be anyone's nearest and
    // would break the ordering the build relies on).
    KDPointStorage(const std::vector<std::vector<T>>& points, std::size_t dimension)
        : dimension_(dimension) {
        checkShape(dimension, points.size());
        coords_.reserve(points.size() * dimension);
        for (const auto& p : points) {
            if (p.size() != dimension)
                throw std::domain_error("point storage has different dimesion than some points");
            coords_.insert(coords_.end(), p.begin(), p.end());
        }
        finish();
    }

    // Takes n = coords.size() / dimension points laid out one after the
    // other (x0, y0, x1, y1, ... for dimension 2).
    KDPointStorage(UninitializedVector<T>&& coords, std::size_t dimension)
        : dimension_(dimension), coords_(std::move(coords)) {
        checkShape(dimension, dimension == 0 ? 0 : coords_.size() / dimension);
        if (coords_.size() % dimension != 0)
            throw std::domain_error("point storage has different dimesion than some points");
        finish();
    }

    virtual ~KDPointStorage() = default;
    KDPointStorage(const KDPointStorage&) = default;
    KDPointStorage& operator=(const KDPointStorage&) = default;

    std::size_t dimension() const noexcept { return dimension_; }
    std::size_t size() const noexcept { return index_.size(); }

    // The point with storage index i (a position in the points, not in the
    // permutation).
    std::span<const T> point(std::size_t i) const {
        return {coords_.data() + i * dimension_, dimension_};
    }
    T coordinate(std::size_t i, std::size_t axis) const noexcept {
        return coords_[i * dimension_ + axis];
    }

    std::span<const std::uint32_t> index() const noexcept { return index_; }

    virtual std::size_t axisForDepth(std::size_t /*left*/, std::size_t /*right*/,
                                     std::size_t depth) const {
        return depth % dimension_;
    }

    // Scans the positions [begin, end) of the permutation: a point strictly
    // nearer than `best` replaces it (ties keep the earlier point) and its
    // storage index goes to `candidate`.
    void nearestInRange(std::span<const T> query, std::size_t begin, std::size_t end, T& best,
                        std::size_t& candidate) const {
        if (query.size() != dimension_)
            throw std::length_error("size of points are not the same");
        if (dimension_ == 2) {
            const T qx = query[0], qy = query[1];
            for (std::size_t p = begin; p < end; ++p) {
                const std::size_t s = index_[p];
                const T dx = coords_[2 * s] - qx;
                const T dy = coords_[2 * s + 1] - qy;
                const T d = dx * dx + dy * dy;
                if (best > d) {
                    best = d;
                    candidate = s;
                }
            }
            return;
        }
        for (std::size_t p = begin; p < end; ++p) {
            const std::size_t s = index_[p];
            const T d = squaredDistance(point(s), query);
            if (best > d) {
                best = d;
                candidate = s;
            }
        }
    }

private:
    // The tree reorders the permutation while it builds.
    friend class KDTree<T>;

    static void checkShape(std::size_t dimension, std::size_t count) {
        if (dimension == 0)
            throw std::domain_error("points dimension should be > 0");
        if (count == 0)
            throw std::domain_error("point storage must have at least one point");
    }

    // Checks the coordinates and sets the identity permutation, for large
    // storages on the worker threads.
    void finish() {
        const std::size_t n = coords_.size() / dimension_;
        if (n > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many points for a point storage");
        index_.resize(n);
        std::atomic<bool> finite = true;
        forEachPart(n, static_cast<unsigned>(numWorkerThreads()), std::size_t(1) << 17, [&](std::size_t begin, std::size_t end) {
            // No early exit: the check is one vectorisable pass.
            bool ok = true;
            for (std::size_t i = begin * dimension_; i < end * dimension_; ++i)
                ok &= std::isfinite(coords_[i]);
            if (!ok)
                finite = false;
            std::iota(index_.begin() + begin, index_.begin() + end, static_cast<std::uint32_t>(begin));
        });
        if (!finite)
            throw std::domain_error("point storage holds a coordinate that is not finite");
    }

    std::size_t dimension_;
    UninitializedVector<T> coords_;
    // 32-bit positions: half the memory of a tree's largest arrays.
    UninitializedVector<std::uint32_t> index_;
};

}  // namespace quarn
