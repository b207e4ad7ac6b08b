#pragma once
// KD tree over a KDPointStorage: median splits (selection, not sorting),
// leaves of at most `leafSize` points, exact nearest-point search.
//
// Nodes live in one flat array (no allocation per node); a node is either a
// leaf naming a half-open range of the storage's permutation, or an
// intermediate node with an axis, a split value and two children. Points
// equal to the split value always lie in the right subtree.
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

namespace quarn {

template <typename T>
class KDTree {
public:
    static constexpr std::size_t leafSize = 1;

    // Takes the storage over and builds the whole tree at once.
    explicit KDTree(std::unique_ptr<KDPointStorage<T>> storage) : storage_(std::move(storage)) {
        if (storage_ && storage_->size() > 0)
            build();
    }
    virtual ~KDTree() = default;
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;

    // The deepest level reached while building (depth + 1 of the deepest node).
    std::size_t maxDepth() const noexcept { return maxDepth_; }
    std::size_t nodeCount() const noexcept { return nodes_.size(); }
    const KDPointStorage<T>& storage() const { return *storage_; }

    // The stored point nearest to `query`; its storage index goes to
    // `storageIndex`. Of equally near points the one met first wins.
    // Throws std::domain_error when there is no tree or storage or when the
    // query is not finite; std::length_error when the query's length is not the dimension.
    std::span<const T> nearest(std::span<const T> query, std::size_t& storageIndex) const {
        if (nodes_.empty() || !storage_ || storage_->size() == 0)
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
    struct Node {
        static constexpr std::uint32_t leafMark = std::numeric_limits<std::uint32_t>::max();
        T split{};
        std::uint32_t axis = leafMark;  // leafMark for a leaf
        std::uint32_t a = 0;            // leaf: begin; intermediate: left child
        std::uint32_t b = 0;            // leaf: end; intermediate: right child
        bool isLeaf() const noexcept { return axis == leafMark; }
    };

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

    struct Task {
        std::uint32_t node;
        std::size_t left, right, depth;
    };

    void build() {
        const std::size_t n = storage_->size();
        if (n >= std::numeric_limits<std::uint32_t>::max() / 2)
            throw std::length_error("too many points for a KD tree");
        nodes_.reserve(2 * n);
        nodes_.emplace_back();
        // An explicit work list instead of recursion: a tree of many equal
        // coordinates can be deep.
        std::vector<Task> work;
        work.push_back({0, 0, n, 0});
        while (!work.empty()) {
            const Task t = work.back();
            work.pop_back();
            if (t.depth + 1 > maxDepth_)
                maxDepth_ = t.depth + 1;
            if (t.right <= t.left)
                throw std::length_error("left index must always be bigger than the right one");
            Node& node = nodes_[t.node];
            if (t.right - t.left <= leafSize) {
                makeLeaf(node, t);
                continue;
            }
            const std::size_t axis = storage_->axisForDepth(t.left, t.right, t.depth);
            const T split = storage_->splitValue(t.left, t.right, axis);
            const std::size_t m = storage_->partitionBelow(t.left, t.right, axis, split);
            if (m <= t.left || m >= t.right) {
                // Every coordinate of the range equals the split on this
                // axis: one leaf holds the whole range.
                makeLeaf(node, t);
                continue;
            }
            node.axis = static_cast<std::uint32_t>(axis);
            node.split = split;
            const auto leftChild = static_cast<std::uint32_t>(nodes_.size());
            node.a = leftChild;
            node.b = leftChild + 1;
            nodes_.emplace_back();  // `node` may dangle from here on
            nodes_.emplace_back();
            work.push_back({leftChild + 1, m, t.right, t.depth + 1});
            work.push_back({leftChild, t.left, m, t.depth + 1});
        }
    }

    static void makeLeaf(Node& node, const Task& t) {
        node.axis = Node::leafMark;
        node.a = static_cast<std::uint32_t>(t.left);
        node.b = static_cast<std::uint32_t>(t.right);
    }

    std::unique_ptr<KDPointStorage<T>> storage_;
    std::vector<Node> nodes_;
    std::size_t maxDepth_ = 0;
};

}  // namespace quarn
