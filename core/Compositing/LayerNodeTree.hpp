#pragma once

#include "Canvas/Layer.hpp"
#include "Compositing/TileComposite.hpp"
#include "Extensions/TreeNode.hpp"
#include "gpu/MTLGeometry.hpp"
#include "imaging/CIImage.hpp"

#include <memory>
#include <ostream>

namespace velmora {

// The tree of layers' pictures a composite is made from, and the steps that
// blend it over one tile: what the whole canvas and a split around one layer
// both composite.

// A layer's picture for the dirty region, its blend mode not yet applied.
struct LayerNode {
    CIImage image;
    std::shared_ptr<Layer> layer;
    friend bool operator==(const LayerNode& a, const LayerNode& b) {
        return a.image == b.image && a.layer == b.layer;
    }
    // The layer's description, as the tree prints it.
    friend std::ostream& operator<<(std::ostream& os, const LayerNode& node) {
        return os << *node.layer;
    }
};
using LayerNodeTree = TreeNode<LayerNode>;

// The largest piece a composite is cut into.
inline constexpr MTLSize compositeTileSize{2048, 2048, 1};

// The steps that composite a node's subtree over a tile.
CompositeStep makeCompositeStep(const LayerNodeTree& node, const MTLRegion& tile);

} // namespace velmora
