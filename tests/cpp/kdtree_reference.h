/*
 * Builds a tree over a copy of the points by reordering one permutation of point indices in place.
 * Nodes are appended after their children, so the root is the last node. nearest first descends to
 * the query's leaf to set a starting bound, then walks the whole tree from the root with an
 * explicit stack, pruning every branch whose splitting plane lies farther than the best distance
 * so far. The accessors expose the permutation, the depth and the node count.
 */
#pragma once
// A plain KD tree build and search for the tests to compare against: the
// median selected with std::nth_element on one index vector, the positions
// before the median partitioned with std::partition, a leaf when the split
// separates nothing, and the first met of equally near points kept.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace quarn_test {

using Points = std::vector<std::vector<float>>;

class ReferenceTree {
public:
    // The points are copied; each must have at least dim coordinates. With no points the root is a
    // single empty leaf.
    ReferenceTree(const Points& pts, std::size_t dim) : pts_(pts), dim_(dim), index_(pts.size()) {
        for (std::size_t i = 0; i < index_.size(); ++i) index_[i] = i;
        root_ = build(0, index_.size(), 0);
    }

    // Returns the index into the points of the nearest point by squared Euclidean distance, or the
    // largest size_t when there are no points.
    std::size_t nearest(const std::vector<float>& q) const {
        float best = std::numeric_limits<float>::max();
        std::size_t candidate = std::numeric_limits<std::size_t>::max();
        std::size_t n = root_;
        while (!nodes_[n].leaf) n = nodes_[n].split > q[nodes_[n].axis] ? nodes_[n].left : nodes_[n].right;
        // The full walk below visits this leaf again; scan replaces only on a strictly smaller
        // distance, so the second scan changes nothing.
        scan(nodes_[n], q, best, candidate);
        std::vector<std::size_t> stack{root_};
        while (!stack.empty()) {
            const Node& node = nodes_[stack.back()];
            stack.pop_back();
            if (node.leaf) {
                scan(node, q, best, candidate);
                continue;
            }
            const float d = q[node.axis] - node.split;
            // Both children are searched when the squared distance to the plane is below the best
            // plus float epsilon. Example: coordinate 2 and split 3 give 1, so with best 0.5 only
            // the left side is pushed. Right is pushed last and so is popped first.
            if (best + std::numeric_limits<float>::epsilon() > d * d) {
                stack.push_back(node.left);
                stack.push_back(node.right);
            } else {
                stack.push_back(node.split > q[node.axis] ? node.left : node.right);
            }
        }
        return candidate;
    }

    const std::vector<std::size_t>& index() const { return index_; }
    std::size_t maxDepth() const { return maxDepth_; }
    std::size_t nodeCount() const { return nodes_.size(); }

private:
    // A leaf covers index_[begin, end); an inner node uses axis and split, and left and right are
    // positions in nodes_.
    struct Node {
        bool leaf = true;
        std::size_t axis = 0, begin = 0, end = 0, left = 0, right = 0;
        float split = 0;
    };

    float coord(std::size_t s, std::size_t axis) const { return pts_[s][axis]; }

    // Returns the node's position in nodes_. Axes cycle with depth.
    std::size_t build(std::size_t l, std::size_t r, std::size_t depth) {
        // depth + 1, so a tree that is a single leaf has depth 1.
        maxDepth_ = std::max(maxDepth_, depth + 1);
        Node node;
        node.begin = l;
        node.end = r;
        if (r - l > 1) {
            const std::size_t axis = depth % dim_;
            const std::size_t mid = l + (r - l) / 2;
            std::nth_element(index_.begin() + l, index_.begin() + mid, index_.begin() + r,
                             [&](std::size_t a, std::size_t b) { return coord(a, axis) < coord(b, axis); });
            const float split = coord(index_[mid], axis);
            // After nth_element, positions before mid hold no coordinate above split. The
            // partition leaves those strictly below it in [l, m). Example: coordinates 1, 3, 3, 3,
            // 5 give mid 2, split 3 and m 1, so left is {1} and right is the rest.
            const std::size_t m = std::partition(index_.begin() + l, index_.begin() + mid,
                                                 [&](std::size_t a) { return coord(a, axis) < split; }) -
                                  index_.begin();
            // With nothing below the median on this axis (e.g. all equal), m equals l and the
            // range stays one leaf, even if other axes would separate it.
            if (m > l && m < r) {
                node.leaf = false;
                node.axis = axis;
                node.split = split;
                node.left = build(l, m, depth + 1);
                node.right = build(m, r, depth + 1);
            }
        }
        nodes_.push_back(node);
        return nodes_.size() - 1;
    }

    // Compares squared distances over the first dim_ coordinates; ties keep the earlier point.
    void scan(const Node& leaf, const std::vector<float>& q, float& best, std::size_t& candidate) const {
        for (std::size_t p = leaf.begin; p < leaf.end; ++p) {
            const std::size_t s = index_[p];
            float d = 0;
            for (std::size_t i = 0; i < dim_; ++i) {
                const float c = pts_[s][i] - q[i];
                d += c * c;
            }
            if (best > d) {
                best = d;
                candidate = s;
            }
        }
    }

    Points pts_;
    std::size_t dim_;
    // A permutation of the point indices; each leaf owns one contiguous range of it.
    std::vector<std::size_t> index_;
    std::vector<Node> nodes_;
    std::size_t root_ = 0;
    std::size_t maxDepth_ = 0;
};

}  // namespace quarn_test
