/*
 * Keeps, for one changed layer, textures holding what its siblings make at every group on the path
 * from the root to it, and rebuilds a tile's steps around those textures. build finds the path,
 * records each level's path layer and its siblings below and above, and encodes tile composites of
 * those siblings into kept textures: below always, above only when flattens allows. matches
 * compares a later tree's path and siblings against those records by identity, or by value for
 * filled layers. The expected order is build, then matches on each new tree, then step for tiles
 * inside the region.
 */
#include "Compositing/SplitComposite.hpp"

#include "Canvas/FilledLayer.hpp"
#include "Compositing/BlendKernel.hpp"
#include "Extensions/CIImageExtensions.hpp"
#include "MetalExtensions/MTLRegionExtensions.hpp"
#include "MetalExtensions/MTLTextureExtensions.hpp"
#include "Rendering/MetalHelper.hpp"
#include "foundation/FatalError.hpp"
#include "graphics/ColorManagement.hpp"

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

using Tree = LayerNodeTree;

// A group's step without its children.
CompositeStep groupStep(const Layer& group) {
    // Only the group's own blend, visibility and opacity; stepAlong appends the children, so these
    // apply to the whole assembled depth.
    CompositeStep step;
    step.setKernel(*blendKernel(group.blendMode()));
    step.visible = group.visible();
    step.opacity = group.opacity();
    return step;
}

// A kept texture as a leaf of a tile's steps.
CompositeStep textureStep(const std::shared_ptr<MTLTexture>& texture, const MTLRegion& tile,
                          bool seed) {
    CIImageOptions options;
    options.colorSpace = ColorManagement::workingColorSpace();
    const auto image = CIImage::withTexture(texture, options);
    precondition(image.has_value(), "A kept composite gives no image");
    // The texture holds straight colour: a seed is copied as it is, a
    // flattened layer is blended premultiplied like any other.
    const CIImage placed = seed ? *image : image->premultiplyingAlpha();
    CompositeStep step;
    step.setKernel(*blendKernel(BlendMode::sourceOver));
    step.seed = seed;
    // The kept texture is laid out in canvas coordinates, so shifting by minus the tile origin
    // brings the tile's corner to (0,0): for a tile at (512,256), step pixel (0,0) reads texture
    // pixel (512,256).
    step.image = placed
                     .transformed(CGAffineTransform::makeTranslation(-CGFloat(tile.origin.x),
                                                                     -CGFloat(tile.origin.y)))
                     .node();
    return step;
}

// Children in [from, to) in child order; empty when from equals to.
std::vector<std::shared_ptr<Layer>> layersOf(const Tree& group, size_t from, size_t to) {
    std::vector<std::shared_ptr<Layer>> out;
    for (size_t i = from; i < to; ++i) {
        out.push_back(group.children[i]->value.layer);
    }
    return out;
}

// The same layer; the canvas's filled layer is made anew for every tree.
bool same(const Layer& a, const Layer& b) {
    // Identity decides first; only two filled layers compare by value, so any other pair of
    // distinct objects counts as different.
    if (&a == &b) {
        return true;
    }
    const auto* fa = dynamic_cast<const FilledLayer*>(&a);
    const auto* fb = dynamic_cast<const FilledLayer*>(&b);
    return fa != nullptr && fb != nullptr && fa->color() == fb->color() &&
           a.blendMode() == b.blendMode() && a.visible() == b.visible() &&
           a.opacity() == b.opacity();
}

// The four-iterator std::equal fails on different lengths, so an added or removed sibling breaks
// the match.
bool same(const std::vector<std::shared_ptr<Layer>>& a,
          const std::vector<std::shared_ptr<Layer>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return same(*x, *y); });
}

} // namespace

SplitComposite::SplitComposite(std::shared_ptr<Layer> layer, const MTLRegion& region, bool exact)
    : layer_(std::move(layer)), region_(region), exact_(exact) {}

SplitComposite::Path SplitComposite::pathTo(const Tree& tree) const {
    Path path;
    // Depth-first in child order: each (group, index) is pushed before descending and popped when
    // that branch fails, so on success the path runs root first, and the first match found wins.
    const auto search = [&](const auto& self, const Tree& node) -> bool {
        for (size_t i = 0; i < node.children.size(); ++i) {
            const Tree& child = *node.children[i];
            path.emplace_back(&node, i);
            // The layer is found by pointer, not by same().
            if (child.value.layer == layer_ || self(self, child)) {
                return true;
            }
            path.pop_back();
        }
        return false;
    };
    search(search, tree);
    return path;
}

bool SplitComposite::flattens(const std::vector<std::shared_ptr<Layer>>& above) const {
    // Exact splits never flatten above; any sibling with another blend mode also blocks it, since
    // only source over can be regrouped with nothing but rounding changed.
    if (exact_) {
        return false;
    }
    for (const auto& layer : above) {
        if (layer->blendMode() != BlendMode::sourceOver) {
            return false;
        }
    }
    return true;
}

bool SplitComposite::matches(const Tree& tree) const {
    const Path path = pathTo(tree);
    // An empty path fails even when nothing was built, and a layer moved to another depth fails on
    // length.
    if (path.empty() || path.size() != levels_.size()) {
        return false;
    }
    for (size_t k = 0; k < path.size(); ++k) {
        const auto& [group, index] = path[k];
        const Level& level = levels_[k];
        // Each level must have the same path layer and the same siblings on both sides, in order.
        if (!same(*group->children[index]->value.layer, *level.path) ||
            !same(layersOf(*group, 0, index), level.below) ||
            !same(layersOf(*group, index + 1, group->children.size()), level.above)) {
            return false;
        }
    }
    return true;
}

bool SplitComposite::build(const Tree& tree, const MTLSize& textureSize,
                           const std::vector<std::shared_ptr<MTLTexture>>& intermediates,
                           const std::shared_ptr<imaging::ScratchPool>& scratch,
                           MTLCommandBuffer& commandBuffer) {
    // Cleared first so a missing layer leaves the split unbuilt; levels_ is emptied too, so later
    // matches fail.
    built_ = false;
    const Path path = pathTo(tree);
    if (path.empty()) {
        levels_.clear();
        return false;
    }
    std::vector<Level> levels(path.size());
    // What the children [from, to) of a group make over transparency, into a
    // kept texture (the one of the last build when it fits).
    const auto keep = [&](const Tree& group, size_t from, size_t to,
                          std::shared_ptr<MTLTexture> texture, const char* label) {
        // keep takes the texture by value: last build's texture is reused only when its size fits,
        // else a new private rgba8Unorm one replaces it.
        if (texture == nullptr || size(*texture) != textureSize) {
            texture = MetalHelper::shared()->makeTexture(
                textureSize, MTLTextureUsage::shaderReadWrite, MTLStorageMode::private_,
                MTLPixelFormat::rgba8Unorm, label);
            precondition(texture != nullptr, "No texture for a kept composite");
        }
        std::vector<TileComposite> tiles;
        // Each tile's root holds the children as steps over transparency; no parts means the whole
        // tile.
        for (const MTLRegion& tile : split(region_, compositeTileSize)) {
            CompositeStep root;
            for (size_t i = from; i < to; ++i) {
                root.children.push_back(makeCompositeStep(*group.children[i], tile));
            }
            tiles.push_back({std::move(root), tile, {}});
        }
        // Only encoded: the texture holds the composite once the command buffer has run, and steps
        // encoded after it read it in order.
        encodeTileComposites(std::move(tiles), intermediates, texture, scratch, commandBuffer);
        return texture;
    };
    for (size_t k = 0; k < path.size(); ++k) {
        const auto& [group, index] = path[k];
        Level& level = levels[k];
        // The texture at the same depth is offered for reuse whatever group it came from; only its
        // size is checked.
        const Level* old = k < levels_.size() ? &levels_[k] : nullptr;
        level.path = group->children[index]->value.layer;
        level.below = layersOf(*group, 0, index);
        level.above = layersOf(*group, index + 1, group->children.size());
        // With no siblings below there is no seed, and stepAlong starts the depth from the path's
        // own step.
        if (!level.below.empty()) {
            level.belowTexture = keep(*group, 0, index, old ? old->belowTexture : nullptr,
                                      "Composite below the changed layer");
        }
        // When above cannot be flattened, aboveTexture stays null and stepAlong makes those
        // siblings again for every tile.
        if (!level.above.empty() && flattens(level.above)) {
            level.aboveTexture =
                keep(*group, index + 1, group->children.size(), old ? old->aboveTexture : nullptr,
                     "Composite above the changed layer");
        }
    }
    // The old levels, and with them the textures not reused, are replaced only after every level
    // is encoded.
    levels_ = std::move(levels);
    built_ = true;
    return true;
}

CompositeStep SplitComposite::stepAlong(const Path& path, size_t k, const MTLRegion& tile) const {
    const auto& [group, index] = path[k];
    const Level& level = levels_[k];
    CompositeStep step = groupStep(*group->value.layer);
    if (level.belowTexture != nullptr) {
        // Seeded: copied as the depth's state before the path child, not blended.
        step.children.push_back(textureStep(level.belowTexture, tile, true));
    }
    const Tree& onPath = *group->children[index];
    // Recurses down the path; at the last level the changed layer's node is made fresh on each
    // call, so its current state shows.
    step.children.push_back(k + 1 < path.size() ? stepAlong(path, k + 1, tile)
                                                : makeCompositeStep(onPath, tile));
    if (level.aboveTexture != nullptr) {
        // Not a seed: the flattened siblings above are blended by source over, premultiplied, like
        // one layer.
        step.children.push_back(textureStep(level.aboveTexture, tile, false));
    } else {
        for (size_t i = index + 1; i < group->children.size(); ++i) {
            step.children.push_back(makeCompositeStep(*group->children[i], tile));
        }
    }
    return step;
}

CompositeStep SplitComposite::step(const Tree& tree, const MTLRegion& tile) const {
    // The kept textures are written only inside the region, so a tile outside it would read
    // nothing there.
    precondition(built_ && contains(region_, tile),
                 "A split composite used where it holds nothing");
    const Path path = pathTo(tree);
    // Only the depth is checked here; matches is the full test the caller runs first.
    precondition(path.size() == levels_.size(), "A split composite used on another tree");
    return stepAlong(path, 0, tile);
}

} // namespace velmora
