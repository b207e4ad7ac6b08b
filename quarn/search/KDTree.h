#pragma once
// KD tree over a KDPointStorage: median splits (small subtrees are built from
// radix-sorted copies, giving the same tree as median selection), leaves of
// at most `leafSize` points, exact nearest-point search.
//
// Nodes live in one flat array (no allocation per node); a node is either a
// leaf naming a half-open range of the storage's permutation, or an
// intermediate node with an axis, a split value and two children. Points
// equal to the split value always lie in the right subtree. The build
// (KDTreeBuilder.h) runs on several threads and gives the same tree for any
// number of them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quarn/search/KDPointStorage.h"
#include "quarn/search/KDTreeBuilder.h"
#include "quarn/util/ForEachPart.h"
#include "quarn/util/WorkerThreads.h"

namespace quarn {

template <typename T>
class KDTree {
public:
    static constexpr std::size_t leafSize = kdtree_detail::leafSize;

    // Takes the storage over and builds the whole tree at once, on up to
    // `threads` threads (0: numWorkerThreads()). The tree is the same
    // for any number of threads.
    explicit KDTree(std::unique_ptr<KDPointStorage<T>> storage, unsigned threads = 0)
        : storage_(std::move(storage)) {
        if (storage_ && storage_->size() > 0)
            build(threads);
    }
    virtual ~KDTree() = default;
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;

    // The deepest level reached while building (depth + 1 of the deepest node).
    std::size_t maxDepth() const noexcept { return maxDepth_; }
    std::size_t nodeCount() const noexcept { return nodeCount_; }
    const KDPointStorage<T>& storage() const { return *storage_; }

    // The stored point nearest to `query`; its storage index goes to
    // `storageIndex`. Of equally near points the one met first wins.
    // Throws std::domain_error when there is no tree or storage or when the
    // query is not finite; std::length_error when the query's length is not the dimension.
    std::span<const T> nearest(std::span<const T> query, std::size_t& storageIndex) const {
        if (!nodes_ || !storage_ || storage_->size() == 0)
            throw std::domain_error("tree or points storage is invalid");
        if (query.size() != storage_->dimension())
            throw std::length_error("size of points are not the same");
        for (const T q : query)
            if (!std::isfinite(q))
                throw std::domain_error("query point is not finite");

        constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
        T best = std::numeric_limits<T>::max();
        std::size_t candidate = none;

        // Descend to the leaf on the query's side and take its nearest point
        // as the first bound.
        std::uint32_t n = 0;
        while (!nodes_[n].isLeaf())
            n = nodes_[n].split > query[nodes_[n].axis] ? nodes_[n].a : nodes_[n].b;
        storage_->nearestInRange(query, nodes_[n].a, nodes_[n].b, best, candidate);

        // Depth-first walk with an explicit stack; the far side of a split is
        // visited only when the split plane is nearer than the best so far.
        constexpr std::size_t localCapacity = 128;
        std::uint32_t local[localCapacity];
        std::vector<std::uint32_t> heap;
        std::uint32_t* stack = local;
        if (maxDepth_ + 2 > localCapacity) {
            heap.resize(maxDepth_ + 2);
            stack = heap.data();
        }
        std::size_t top = 0;
        stack[top++] = 0;
        const T eps = std::numeric_limits<float>::epsilon();
        while (top > 0) {
            const Node& node = nodes_[stack[--top]];
            if (node.isLeaf()) {
                storage_->nearestInRange(query, node.a, node.b, best, candidate);
                continue;
            }
            const T d = query[node.axis] - node.split;
            if (best + eps > d * d) {
                stack[top++] = node.a;
                stack[top++] = node.b;
            } else {
                stack[top++] = node.split > query[node.axis] ? node.a : node.b;
            }
        }
        if (candidate == none)
            candidate = nearestInDouble(query);  // every float distance overflowed
        storageIndex = candidate;
        return storage_->point(candidate);
    }

    std::span<const T> nearest(const std::vector<T>& query, std::size_t& storageIndex) const {
        return nearest(std::span<const T>(query), storageIndex);
    }

private:
    using Node = kdtree_detail::Node<T>;

    // Plain scan in double precision, for queries so far away that every
    // squared distance overflows the element type.
    std::size_t nearestInDouble(std::span<const T> query) const {
        std::size_t bestIndex = 0;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t s = 0; s < storage_->size(); ++s) {
            double d = 0;
            for (std::size_t i = 0; i < query.size(); ++i) {
                const double c = double(storage_->coordinate(s, i)) - double(query[i]);
                d += c * c;
            }
            if (best > d) {
                best = d;
                bestIndex = s;
            }
        }
        return bestIndex;
    }

    void build(unsigned threads) {
        KDPointStorage<T>& s = *storage_;
        const std::size_t n = s.size();
        if (n >= std::numeric_limits<std::uint32_t>::max() / 2)
            throw std::length_error("too many points for a KD tree");
        if (threads == 0)
            threads = static_cast<unsigned>(numWorkerThreads());
        nodes_ = std::make_unique_for_overwrite<Node[]>(2 * n - 1);
        const auto axisFor = [&s](std::size_t left, std::size_t right, std::size_t depth) {
            return s.axisForDepth(left, right, depth);
        };
        kdtree_detail::BuildCounts counts;
        if (s.dimension() == 2) {
            using Packed = kdtree_detail::PackedPoint<T>;
            // Packed in storage order: a storage's permutation is the
            // identity until the tree owning it reorders it (the builder
            // writes the final one back), so position p holds point p. A
            // storage copied out of a built tree is packed the same way.
            auto packed = std::make_unique_for_overwrite<Packed[]>(n);
            forEachPart(n, threads, std::size_t(1) << 16, [&](std::size_t begin, std::size_t end) {
                for (std::size_t p = begin; p < end; ++p)
                    packed[p] = {{s.coordinate(p, 0), s.coordinate(p, 1)}, static_cast<std::uint32_t>(p)};
            });
            const auto key = [](const Packed& e, std::size_t axis) { return e.coordinate[axis]; };
            kdtree_detail::Builder<T, Packed, decltype(key), decltype(axisFor)> builder(
                nodes_.get(), packed.get(), s.index_.data(), key, axisFor);
            counts = builder.build(n, threads);
        } else {
            const T* c = s.coords_.data();
            const std::size_t dim = s.dimension();
            const auto key = [c, dim](std::uint32_t i, std::size_t axis) { return c[std::size_t(i) * dim + axis]; };
            kdtree_detail::Builder<T, std::uint32_t, decltype(key), decltype(axisFor)> builder(
                nodes_.get(), s.index_.data(), s.index_.data(), key, axisFor);
            counts = builder.build(n, threads);
        }
        maxDepth_ = counts.maxDepth;
        nodeCount_ = counts.nodes;
    }

    std::unique_ptr<KDPointStorage<T>> storage_;
    std::unique_ptr<Node[]> nodes_;  // 2n - 1 slots, some unused below multi-point leaves
    std::size_t nodeCount_ = 0;
    std::size_t maxDepth_ = 0;
};

}  // namespace quarn
