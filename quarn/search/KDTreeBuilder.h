#pragma once
// Building a KD tree into a flat node array, on several threads.
//
// Every node splits the positions [left, right) of the permutation at the
// median coordinate of its axis, selected with std::nth_element, and moves
// the points strictly below it to the front with std::partition; a range
// whose median equals its minimum (so nothing lies below it) becomes one
// leaf holding the whole range. Which points lie in which subtree follows
// from the coordinates alone; only the order of the points inside such a
// multi-point leaf depends on how std::nth_element and std::partition moved
// them on the way down, and that order decides which of equally near
// points a search meets first. Three consequences keep the tree identical
// however it is built:
// - Subtrees are independent, so they can be built on separate threads.
// - Each node's place in the array follows from the split alone (a subtree
//   of k points takes at most 2k - 1 slots: its left child sits right after
//   it, its right child after the left child's slots).
// - A subtree that ends in single-point leaves only has one possible final
//   order. Small ones are therefore first built from copies sorted by each
//   axis (radix sort, then stable partitions: no mispredicted branches),
//   and kept only if no multi-point leaf turns up; otherwise the original
//   range is built with the selection after all.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn::kdtree_detail {

// A range of at most this many points becomes a leaf.
inline constexpr std::size_t leafSize = 1;

// Left uninitialised on allocation: every node the tree reaches is written
// by the thread that builds its subtree.
template <typename T>
struct Node {
    static constexpr std::uint32_t leafMark = std::numeric_limits<std::uint32_t>::max();
    T split;
    std::uint32_t axis;  // leafMark for a leaf
    std::uint32_t a;     // leaf: begin; intermediate: left child
    std::uint32_t b;     // leaf: end; intermediate: right child
    bool isLeaf() const noexcept { return axis == leafMark; }
};

// A two-dimensional point with its storage index, moved as one record so
// that selecting and partitioning read memory in order instead of following
// the permutation into the coordinates. std::nth_element and std::partition
// move elements by the outcomes of their comparisons alone, and these are
// the same comparisons, so the storage indexes end in the same order.
template <typename T>
struct PackedPoint {
    T coordinate[2];
    std::uint32_t storageIndex;
};

struct BuildCounts {
    std::size_t maxDepth = 0;  // depth + 1 of the deepest node
    std::size_t nodes = 0;
    void visit(std::size_t depth) {
        maxDepth = std::max(maxDepth, depth + 1);
        ++nodes;
    }
    void add(const BuildCounts& other) {
        maxDepth = std::max(maxDepth, other.maxDepth);
        nodes += other.nodes;
    }
};

// Builds the tree over `elements` (one per permutation position: the
// permutation itself, or packed points whose storage indexes are written
// back into `permutation` as each part is finished). `key(element, axis)`
// is the element's coordinate; `axisFor(left, right, depth)` picks a node's
// axis.
template <typename T, typename Element, typename Key, typename AxisFor>
class Builder {
public:
    Builder(Node<T>* nodes, Element* elements, std::uint32_t* permutation, Key key, AxisFor axisFor)
        : nodes_(nodes), elements_(elements), permutation_(permutation), key_(key), axisFor_(axisFor) {}

    BuildCounts build(std::size_t n, unsigned threads) {
        BuildCounts counts;
        buildSubtree({0, 0, n, 0}, std::max(1u, threads), counts);
        return counts;
    }

private:
    static constexpr bool packed = std::is_same_v<Element, PackedPoint<T>>;
    // Sorted copies are tried on subtrees of at most this many points: large
    // enough to cover most of the levels, small enough to stay in the core's
    // cache and to rarely hold a multi-point leaf by chance.
    static constexpr std::size_t sortedLimit = packed && std::is_same_v<T, float> ? 1024 : 0;
    // Below this many points a subtree is built on the thread that reached
    // it: starting a thread costs about as much as building a few thousand
    // nodes.
    static constexpr std::size_t parallelGrain = std::size_t(1) << 15;

    struct Task {
        std::size_t slot, left, right, depth;
    };

    // Builds the subtree of `task` on this thread and up to threads - 1
    // more: the root's split is made here, the right subtree goes to a new
    // thread with its share of the threads, the left one stays.
    void buildSubtree(const Task& task, unsigned threads, BuildCounts& counts) {
        if (threads <= 1 || task.right - task.left < parallelGrain) {
            buildSequential(task, counts);
            return;
        }
        Task children[2];
        if (!selectNode(task, counts, children)) {
            writeBack(task.left, task.right);
            return;
        }
        const Task& left = children[0];
        const Task& right = children[1];
        const std::size_t size = task.right - task.left;
        const auto rightThreads = static_cast<unsigned>(
            std::clamp<std::size_t>((threads * (right.right - right.left) + size / 2) / size, 1, threads - 1));
        BuildCounts rightCounts;
        std::exception_ptr rightError;
        std::thread worker;
        try {
            worker = std::thread([&] {
                try {
                    buildSubtree(right, rightThreads, rightCounts);
                } catch (...) {
                    rightError = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: build both sides here.
            buildSubtree(right, 1, rightCounts);
        }
        std::exception_ptr leftError;
        try {
            buildSubtree(left, worker.joinable() ? threads - rightThreads : threads, counts);
        } catch (...) {
            leftError = std::current_exception();
        }
        if (worker.joinable())
            worker.join();
        if (leftError)
            std::rethrow_exception(leftError);
        if (rightError)
            std::rethrow_exception(rightError);
        counts.add(rightCounts);
    }

    // An explicit work list instead of recursion: a tree of many equal
    // coordinates can be deep.
    void buildSequential(const Task& root, BuildCounts& counts) {
        Sorted sorted;
        std::size_t kept = 0, dropped = 0;
        std::vector<Task> work{root};
        while (!work.empty()) {
            const Task t = work.back();
            work.pop_back();
            const std::size_t size = t.right - t.left;
            // Where multi-point leaves are common, sorted copies are given up.
            if (size > leafSize && size <= sortedLimit && dropped <= 8 + kept) {
                if (sorted.build(*this, t, counts)) {
                    ++kept;
                    continue;
                }
                ++dropped;
            }
            Task children[2];
            if (selectNode(t, counts, children)) {
                work.push_back(children[1]);
                work.push_back(children[0]);
            }
        }
        writeBack(root.left, root.right);
    }

    // Writes the node of `t` with the selection; true when it splits, with
    // its two subtrees in `children` (left, right).
    bool selectNode(const Task& t, BuildCounts& counts, Task (&children)[2]) {
        counts.visit(t.depth);
        if (t.right <= t.left)
            throw std::length_error("left index must always be bigger than the right one");
        Node<T>& node = nodes_[t.slot];
        if (t.right - t.left <= leafSize) {
            makeLeaf(node, t.left, t.right);
            return false;
        }
        const std::size_t axis = axisFor_(t.left, t.right, t.depth);
        const Key& key = key_;
        const auto less = [&key, axis](const Element& a, const Element& b) { return key(a, axis) < key(b, axis); };
        Element* e = elements_;
        const std::size_t mid = t.left + (t.right - t.left) / 2;
        std::nth_element(e + t.left, e + mid, e + t.right, less);
        const T split = key(e[mid], axis);
        // Every position from the median on already holds a coordinate >= split.
        const std::size_t m = static_cast<std::size_t>(
            std::partition(e + t.left, e + mid, [&key, axis, split](const Element& a) { return key(a, axis) < split; }) -
            e);
        if (m <= t.left || m >= t.right) {
            // Nothing below the split: one leaf holds the whole range.
            makeLeaf(node, t.left, t.right);
            return false;
        }
        children[0] = {t.slot + 1, t.left, m, t.depth + 1};
        children[1] = {t.slot + 2 * (m - t.left), m, t.right, t.depth + 1};
        makeSplit(node, axis, split, children[0].slot, children[1].slot);
        return true;
    }

    static void makeLeaf(Node<T>& node, std::size_t begin, std::size_t end) {
        node.axis = Node<T>::leafMark;
        node.split = T(0);
        node.a = static_cast<std::uint32_t>(begin);
        node.b = static_cast<std::uint32_t>(end);
    }

    static void makeSplit(Node<T>& node, std::size_t axis, T split, std::size_t left, std::size_t right) {
        node.axis = static_cast<std::uint32_t>(axis);
        node.split = split;
        node.a = static_cast<std::uint32_t>(left);
        node.b = static_cast<std::uint32_t>(right);
    }

    void writeBack(std::size_t left, std::size_t right) {
        if constexpr (packed)
            for (std::size_t p = left; p < right; ++p)
                permutation_[p] = elements_[p].storageIndex;
    }

    // Builds a small subtree from copies of its points sorted by each axis.
    // At a node, the copy sorted by the node's axis gives the median and the
    // split position at once; the other copy is partitioned stably into its
    // second buffer, so each child again holds both sorted copies of its
    // points. The buffers live as long as the sequential build.
    class Sorted {
    public:
        bool build(Builder& b, const Task& root, BuildCounts& counts) {
            if constexpr (sortedLimit == 0) {
                return false;
            } else {
                // Only ranges of one point become leaves here: a leaf of
                // several would need the selection's order inside it.
                static_assert(leafSize == 1, "sorted builds make single-point leaves only");
                const std::size_t n = root.right - root.left;
                if (buffers_.empty())
                    buffers_.resize(5 * sortedLimit);
                PackedPoint<T>* list[2][2] = {{at(0), at(1)}, {at(2), at(3)}};
                PackedPoint<T>* out = at(4);
                const PackedPoint<T>* source = b.elements_ + root.left;
                unsigned first[2];
                for (std::size_t axis = 0; axis < 2; ++axis) {
                    std::copy(source, source + n, list[axis][0]);
                    first[axis] = radixSort(list[axis][0], list[axis][1], n, axis) ? 1 : 0;
                }
                BuildCounts local;
                // A single point: both sorted copies hold it at its position.
                const auto leaf = [&](const Item& t) {
                    local.visit(t.depth);
                    makeLeaf(b.nodes_[t.slot], root.left + t.a, root.left + t.b);
                    out[t.a] = list[0][t.buffer[0]][t.a];
                };
                work_.clear();
                work_.push_back({root.slot, 0, n, root.depth, {first[0], first[1]}});
                while (!work_.empty()) {
                    // Descends left at once; right subtrees of one point are
                    // written at once, larger ones wait on the work list.
                    Item t = work_.back();
                    work_.pop_back();
                    for (;;) {
                        if (t.b - t.a == 1) {
                            leaf(t);
                            break;
                        }
                        local.visit(t.depth);
                        const std::size_t axis = b.axisFor_(root.left + t.a, root.left + t.b, t.depth);
                        const std::size_t other = 1 - axis;
                        const PackedPoint<T>* sorted = list[axis][t.buffer[axis]];
                        const std::size_t mid = t.a + (t.b - t.a) / 2;
                        const T split = sorted[mid].coordinate[axis];
                        std::size_t m = mid;
                        if (!(sorted[mid - 1].coordinate[axis] < split))
                            m = static_cast<std::size_t>(
                                std::lower_bound(sorted + t.a, sorted + mid, split,
                                                 [axis](const PackedPoint<T>& p, T v) { return p.coordinate[axis] < v; }) -
                                sorted);
                        if (m == t.a)
                            return false;  // a multi-point leaf: its order needs the selection
                        const PackedPoint<T>* from = list[other][t.buffer[other]];
                        PackedPoint<T>* to = list[other][1 - t.buffer[other]];
                        std::size_t below = t.a, rest = m;
                        for (std::size_t i = t.a; i < t.b; ++i) {
                            // The target is picked with a mask, not a branch:
                            // which side a point goes to is a coin toss.
                            const std::size_t isBelow = from[i].coordinate[axis] < split;
                            to[rest ^ ((below ^ rest) & (0 - isBelow))] = from[i];
                            below += isBelow;
                            rest += 1 - isBelow;
                        }
                        Item left{t.slot + 1, t.a, m, t.depth + 1, {t.buffer[0], t.buffer[1]}};
                        left.buffer[other] = 1 - t.buffer[other];
                        Item right = left;
                        right.slot = t.slot + 2 * (m - t.a);
                        right.a = m;
                        right.b = t.b;
                        makeSplit(b.nodes_[t.slot], axis, split, left.slot, right.slot);
                        if (right.b - right.a == 1)
                            leaf(right);
                        else
                            work_.push_back(right);
                        t = left;
                    }
                }
                std::copy(out, out + n, b.elements_ + root.left);
                counts.add(local);
                return true;
            }
        }

    private:
        // A node to build: positions [a, b) relative to the subtree's left
        // end; buffer[axis] names the current copy of the list sorted by axis.
        struct Item {
            std::size_t slot, a, b, depth;
            unsigned buffer[2];
        };

        PackedPoint<T>* at(std::size_t k) { return buffers_.data() + k * sortedLimit; }

        // Orders float coordinates as unsigned integers (negative ones
        // reversed below the positive ones); -0 sorts before +0, which the
        // comparisons treat as equal, so the order stays a sorted one.
        static std::uint32_t orderedBits(float f) {
            const auto u = std::bit_cast<std::uint32_t>(f);
            return u ^ ((u >> 31) != 0 ? 0xFFFFFFFFu : 0x80000000u);
        }

        // Sorts n points by coordinate `axis`, byte by byte from the lowest;
        // a byte that all points share is skipped. True when the result
        // ended up in `spare`.
        static bool radixSort(PackedPoint<T>* data, PackedPoint<T>* spare, std::size_t n, std::size_t axis) {
            std::uint32_t count[4][256] = {};
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t k = orderedBits(data[i].coordinate[axis]);
                ++count[0][k & 255];
                ++count[1][(k >> 8) & 255];
                ++count[2][(k >> 16) & 255];
                ++count[3][k >> 24];
            }
            bool swapped = false;
            for (unsigned pass = 0; pass < 4; ++pass) {
                const unsigned shift = 8 * pass;
                std::uint32_t* c = count[pass];
                if (c[(orderedBits(data[0].coordinate[axis]) >> shift) & 255] == n)
                    continue;
                std::uint32_t sum = 0;
                for (unsigned d = 0; d < 256; ++d)
                    sum += std::exchange(c[d], sum);
                for (std::size_t i = 0; i < n; ++i)
                    spare[c[(orderedBits(data[i].coordinate[axis]) >> shift) & 255]++] = data[i];
                std::swap(data, spare);
                swapped = !swapped;
            }
            return swapped;
        }

        std::vector<PackedPoint<T>> buffers_;
        std::vector<Item> work_;
    };

    Node<T>* nodes_;
    Element* elements_;
    std::uint32_t* permutation_;
    Key key_;
    AxisFor axisFor_;
};

}  // namespace quarn::kdtree_detail
