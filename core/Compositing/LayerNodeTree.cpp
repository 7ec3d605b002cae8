/*
 * Turns a tree of layer pictures into the nested composite steps for one tile. Each step gets its
 * layer's blend kernel. A leaf step carries its image moved into tile coordinates, and a group
 * step carries visibility, opacity and its children's steps.
 */
#include "Compositing/LayerNodeTree.hpp"

#include "Canvas/FilledLayer.hpp"
#include "Canvas/GroupLayer.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Compositing/BlendKernel.hpp"
#include "foundation/FatalError.hpp"
#include "graphics/CGGeometry.hpp"

namespace velmora {

CompositeStep makeCompositeStep(const LayerNodeTree& node, const MTLRegion& tile) {
    CompositeStep step;
    const Layer& layer = *node.value.layer;
    step.setKernel(*blendKernel(layer.blendMode()));
    // A leaf must be a raster or filled layer, and a group must be a group layer; any other
    // pairing stops the program.
    if (node.children.empty()) {
        if (dynamic_cast<const RasterLayer*>(&layer) == nullptr &&
            dynamic_cast<const FilledLayer*>(&layer) == nullptr) {
            fatalError("Internal inconcistency");
        }
        // Translating by the negated tile origin puts the tile's corner at zero: for a tile at
        // (2048, 0), canvas x 2100 becomes 52.
        step.image = node.value.image
                         .transformed(CGAffineTransform::makeTranslation(-CGFloat(tile.origin.x),
                                                                         -CGFloat(tile.origin.y)))
                         .node();
        return step;
    }
    if (dynamic_cast<const GroupLayer*>(&layer) == nullptr) {
        fatalError("Internal inconcistency");
    }
    step.visible = layer.visible();
    step.opacity = layer.opacity();
    step.children.reserve(node.children.size());
    for (const auto& child : node.children) {
        step.children.push_back(makeCompositeStep(*child, tile));
    }
    return step;
}

} // namespace velmora
