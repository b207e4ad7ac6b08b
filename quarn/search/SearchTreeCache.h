#pragma once
// The search trees an AOI builds lazily for its global-position lookup: one
// over the reference positions and one over the displaced positions, each
// with the grid index of every stored point.
#include <cstdint>
#include <memory>
#include <vector>

#include "quarn/search/KDTree.h"
#include "quarn/util/UninitializedVector.h"

namespace quarn {

struct PointSearchTree {
    std::unique_ptr<KDTree<float>> tree;
    // Grid index of the point with storage index i (storage indexes are
    // dense, so a vector serves as the map).
    UninitializedVector<int32_t> gridIndex;
};

struct SearchTreeCache {
    PointSearchTree reference;
    PointSearchTree deformed;

    PointSearchTree& forMode(bool isDeformed) { return isDeformed ? deformed : reference; }

    // Drops both trees (deformed first); the index maps are refilled when
    // their tree is next built.
    void clear() {
        deformed.tree.reset();
        reference.tree.reset();
    }
};

}  // namespace quarn
