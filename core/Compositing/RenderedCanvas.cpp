/*
 * Keeps one texture holding the layered canvas flattened over white, redoing only what callers
 * marked. Marks grow a bounding rectangle or add separate parts, and each is passed on, reduced,
 * to the preview canvas. Compute then either composites all of it or, while paced and the dirty
 * area is large, cuts it into grid blocks, does the visible ones and a budget of others, and
 * leaves the rest dirty, compositing a reduced picture of the view meanwhile. Every composite
 * prunes the layer tree for its region and encodes one step per tile through intermediate
 * textures, one per nesting depth; marks naming a single layer let a SplitComposite serve instead.
 */
#include "Compositing/RenderedCanvas.hpp"

#include "Canvas/FilledLayer.hpp"
#include "Canvas/GroupLayer.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Compositing/BlendKernel.hpp"
#include "Compositing/ReducedCanvas.hpp"
#include "Compositing/SplitComposite.hpp"
#include "Compositing/TileCompositor.hpp"
#include "Compositing/ZeroTiles.hpp"
#include "Extensions/CIImageExtensions.hpp"
#include "MetalExtensions/MTLRegionExtensions.hpp"
#include "MetalExtensions/MTLTextureExtensions.hpp"
#include "Rendering/MetalHelper.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/LogHandles.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace velmora {

namespace {

std::string intermediateLabel(size_t index) {
    return "Intermediate image for depth " + std::to_string(index);
}

// Notes the buffer being encoded into for the layers' pictures while it lasts.
class EncodingScope {
public:
    // Points the slot at `buffer` for the scope's life; the destructor sets it to null rather than
    // restoring any earlier value, and copies are deleted so only one object clears the slot.
    EncodingScope(MTLCommandBuffer*& slot, MTLCommandBuffer* buffer) : slot_(slot) {
        slot_ = buffer;
    }
    ~EncodingScope() { slot_ = nullptr; }
    EncodingScope(const EncodingScope&) = delete;
    EncodingScope& operator=(const EncodingScope&) = delete;

private:
    MTLCommandBuffer*& slot_;
};

// Pixel count of the region; an empty region counts 0.
int64_t area(const MTLRegion& r) {
    return r.size.width * r.size.height;
}

// The region cut along a grid of `side`, row by row.
void cutAlongGrid(const MTLRegion& r, int64_t side, std::vector<MTLRegion>& out) {
    // Rounds down toward negative infinity to a multiple of `side` (plain division truncates
    // toward zero), so pieces fall on one fixed grid whatever the region's origin: with side 256,
    // 300 gives 256 and -1 gives -256.
    const auto floorTo = [side](int64_t v) { return (v >= 0 ? v : v - side + 1) / side * side; };
    for (int64_t y = floorTo(bottom(r)); y < top(r); y += side) {
        for (int64_t x = floorTo(left(r)); x < right(r); x += side) {
            // Cells are clipped to the region, so edge pieces are partial: for a span 100..600
            // with side 256 the pieces span 100..256, 256..512 and 512..600.
            if (const auto piece = intersection(r, makeMTLRegion(x, y, side, side))) {
                out.push_back(*piece);
            }
        }
    }
}

// The parts of `r` outside `hole`: the bands below and above it, then those
// beside it.
void cutAround(const MTLRegion& r, const MTLRegion& hole, std::vector<MTLRegion>& out) {
    const auto inside = intersection(r, hole);
    if (!inside) {
        out.push_back(r);
        return;
    }
    // Bands below and above span the region's full width and the side bands only the hole's
    // height, so the pieces never overlap; empty bands are skipped.
    const auto add = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        if (x1 > x0 && y1 > y0) {
            out.push_back(makeMTLRegion(x0, y0, x1 - x0, y1 - y0));
        }
    };
    add(left(r), bottom(r), right(r), bottom(*inside));
    add(left(r), top(*inside), right(r), top(r));
    add(left(r), bottom(*inside), left(*inside), top(*inside));
    add(right(*inside), bottom(*inside), right(r), top(*inside));
}

} // namespace

// Starting with the whole canvas dirty makes the first compute composite everything; the output
// texture is GPU-private and shader read-write, and the precondition requires that it was made.
RenderedCanvas::RenderedCanvas(const std::shared_ptr<LayeredCanvas>& canvas)
    : dirtyRect_{MTLOriginZero, canvas->size()}, canvas_(canvas),
      scratch_(std::make_shared<imaging::ScratchPool>()),
      zeroTiles_(std::make_shared<ZeroTiles>()) {
    const MTLSize& size = canvas->size();
    texture_ = MetalHelper::shared()->makeTexture(
        {size.width, size.height, 1}, MTLTextureUsage::shaderReadWrite, MTLStorageMode::private_,
        MTLPixelFormat::rgba8Unorm, "Rendered Canvas output");
    precondition(texture_ != nullptr, "No texture for the rendered canvas");
}

// Used for the reduced picture: the texture has the given size rather than the canvas's, and all
// of it starts dirty.
RenderedCanvas::RenderedCanvas(const std::shared_ptr<LayeredCanvas>& canvas, const MTLSize& size)
    : dirtyRect_{MTLOriginZero, size}, canvas_(canvas),
      scratch_(std::make_shared<imaging::ScratchPool>()),
      zeroTiles_(std::make_shared<ZeroTiles>()) {
    texture_ = MetalHelper::shared()->makeTexture(
        {size.width, size.height, 1}, MTLTextureUsage::shaderReadWrite, MTLStorageMode::private_,
        MTLPixelFormat::rgba8Unorm, "Reduced canvas");
    precondition(texture_ != nullptr, "No texture for the reduced canvas");
}

RenderedCanvas::~RenderedCanvas() = default;

void RenderedCanvas::needsUpdate(const MTLRegion& region) {
    mark(region, nullptr);
}

void RenderedCanvas::needsUpdate(const MTLRegion& region, const std::shared_ptr<Layer>& changed) {
    mark(region, changed);
}

// The split survives only while consecutive marks name the same layer: an unnamed mark or a
// different layer drops it, so focus_ must be read before it is overwritten. A region wholly
// outside the texture marks nothing but still sets the focus.
void RenderedCanvas::mark(const MTLRegion& region, const std::shared_ptr<Layer>& changed) {
    if (changed == nullptr || focus_.lock() != changed) {
        split_.reset();
    }
    focus_ = changed;
    const auto inside = intersection(region, MTLRegion{MTLOriginZero, size(*texture_)});
    if (inside) {
        dirtyRect_ = unionWith(dirtyRect_, *inside);
        markedSinceCompute_ = true;
        if (preview_ != nullptr) {
            // The preview is marked with the same layer, so its own split follows the same rule,
            // over the texels these pixels reach.
            preview_->mark(ReducedCanvas::reducedRegion(*inside, preview_->level()), changed);
        }
    }
}

// Parts belong to no single layer, so the split and focus always go. Each clipped part is kept on
// its own, overlapping or repeated ones included, while the preview instead grows its rectangle by
// each part's reduced region.
void RenderedCanvas::needsUpdateIn(const std::vector<MTLRegion>& parts) {
    split_.reset();
    focus_.reset();
    for (const MTLRegion& part : parts) {
        if (const auto inside = intersection(part, MTLRegion{MTLOriginZero, size(*texture_)})) {
            dirtyParts_.push_back(*inside);
            markedSinceCompute_ = true;
            if (preview_ != nullptr) {
                preview_->mark(ReducedCanvas::reducedRegion(*inside, preview_->level()), nullptr);
            }
        }
    }
}

// Overlaps are counted twice: a 100×100 rectangle plus a 50×50 part inside it gives 12,500.
int64_t RenderedCanvas::dirtyArea() const {
    int64_t sum = area(dirtyRect_);
    for (const MTLRegion& part : dirtyParts_) {
        sum += area(part);
    }
    return sum;
}

std::pair<std::shared_ptr<MTLTexture>, int> RenderedCanvas::shownTexture() const {
    // The preview is shown only while full resolution still has work left and the preview is of
    // the pacing's current level; otherwise the full texture is shown at level 0.
    if (pacing_ && pacing_->level > 0 && preview_ != nullptr &&
        preview_->level() == pacing_->level && !isCaughtUp()) {
        return {preview_->texture(), pacing_->level};
    }
    return {texture_, 0};
}

void RenderedCanvas::compute(const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // Read and cleared at once, so only the first compute after a mark counts as a step.
    const bool stepped = std::exchange(markedSinceCompute_, false);
    computedAStep_ = false;
    // With the split region emptied, no split serves this pass unless the paced path sets a region
    // again.
    splitRegion_ = MTLRegion{};
    splitTree_.reset();
    // Pacing starts only when the summed dirty area exceeds the pacing's area; below it everything
    // is composited now.
    if (pacing_ && dirtyArea() > pacing_->area) {
        if (stepped) {
            // A new step: its frame shows it first; catching up waits for a frame without one.
            Pacing quick = *pacing_;
            // With a budget of 0, at level 0 only visible blocks are composited, and above it no
            // full-resolution block at all, only the preview; the catch-up count restarts.
            quick.budget = 0;
            computePaced(quick, commandBuffer);
            computedAStep_ = true;
            catchingUp_ = 0;
            return;
        }
        // The longer no step comes, the more each frame catches up, so that the
        // exact picture follows the last step soon, while a frame's work stays
        // small enough for a new step to wait little behind it.
        Pacing catchUp = *pacing_;
        // The post-increment gives shifts of 0, 2, 3, 3…: with the default budget of 1536² =
        // 2,359,296 pixels, successive catch-up frames take 2,359,296, 9,437,184 and then
        // 18,874,368 pixels.
        catchUp.budget = pacing_->budget << std::min(2 * catchingUp_++, 3);
        computePaced(catchUp, commandBuffer);
    } else {
        // Unpaced, or the dirt is small enough: everything is composited at once, and catchingUp_
        // is left as it was.
        computeAll(commandBuffer);
    }
}

void RenderedCanvas::computePaced(const Pacing& pacing,
                                  const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    std::vector<MTLRegion> pieces;
    // The rectangle's blocks come first, then parts not already inside it; a part only partly
    // inside is cut whole, so the overlap is composited twice.
    if (!isEmpty(dirtyRect_)) {
        cutAlongGrid(dirtyRect_, pacing.block, pieces);
    }
    for (const MTLRegion& part : dirtyParts_) {
        if (!contains(dirtyRect_, part)) {
            cutAlongGrid(part, pacing.block, pieces);
        }
    }
    // Blocks touching the view move to the front while each group keeps its row order, so the
    // budget goes to visible blocks first.
    std::stable_partition(pieces.begin(), pieces.end(), [&](const MTLRegion& piece) {
        return intersects(piece, pacing.visible);
    });
    std::vector<MTLRegion> now, later;
    int64_t budget = pacing.budget;
    // At level 0 the split may serve the view rounded outward to whole blocks and clipped to the
    // texture, e.g. a visible span 300..900 with block 256 becomes 256..1024; as the pieces are
    // cut along that same grid, each visible piece lies inside it. It is exact because this
    // texture itself is shown.
    if (pacing.level == 0 && !isEmpty(pacing.visible)) {
        // The blocks the view shows, whole: every one of them is done now.
        const auto outward = [&](int64_t v, bool up) {
            const int64_t b = pacing.block;
            return up ? (v + b - 1) / b * b : v / b * b;
        };
        const int64_t x0 = outward(left(pacing.visible), false);
        const int64_t y0 = outward(bottom(pacing.visible), false);
        const int64_t x1 = outward(right(pacing.visible), true);
        const int64_t y1 = outward(top(pacing.visible), true);
        splitRegion_ = intersection(makeMTLRegion(x0, y0, x1 - x0, y1 - y0),
                                    MTLRegion{MTLOriginZero, size(*texture_)})
                           .value_or(MTLRegion{});
        splitExact_ = true;
    }
    for (const MTLRegion& piece : pieces) {
        // At full resolution the view shows this texture itself: all it shows is done now,
        // and a step's frame does no more than that.
        if (pacing.level == 0 && intersects(piece, pacing.visible)) {
            // A catch-up frame takes a visible piece whole; a step frame takes only its visible
            // part and sends the rest, cut around the view, to later. Visible pieces at level 0
            // cost no budget.
            if (pacing.budget > 0 || contains(pacing.visible, piece)) {
                now.push_back(piece);
            } else {
                now.push_back(*intersection(piece, pacing.visible));
                cutAround(piece, pacing.visible, later);
            }
        } else if (budget > 0) {
            now.push_back(piece);
            budget -= area(piece);
        } else {
            later.push_back(piece);
        }
    }
    {
        // renderParts composites dirtyParts_, so the chosen pieces are put there with the
        // rectangle cleared, then the remainder takes their place: after a paced compute all
        // pending work is parts. The scope lets layer pictures encode into this buffer meanwhile.
        const EncodingScope scope(encodingBuffer_, commandBuffer.get());
        dirtyRect_ = MTLRegion{};
        dirtyParts_ = std::move(now);
        renderParts(MTLRegion{}, commandBuffer);
        dirtyParts_ = std::move(later);
    }
    // A preview of another level is replaced by a new one, which starts wholly dirty.
    if (pacing.level > 0 && !isCaughtUp()) {
        const auto canvas = canvas_.lock();
        // Without the canvas the preview is left as it was.
        if (canvas == nullptr) {
            return;
        }
        if (preview_ == nullptr || preview_->level() != pacing.level) {
            preview_ = std::make_shared<ReducedCanvas>(canvas, pacing.level);
        }
        const MTLRegion reduced = ReducedCanvas::reducedRegion(pacing.visible, pacing.level);
        // Only a picture to look at: what lies above may be flattened.
        RenderedCanvas& preview = *preview_;
        // The preview's split may cover its whole visible region and need not match compositing
        // every layer; computeWithin leaves the preview's dirt outside the view for later.
        preview.splitRegion_ = reduced;
        preview.splitExact_ = false;
        preview_->computeWithin(reduced, commandBuffer);
    }
}

// The inside part of the rectangle is composited, but the rectangle is cleared only when `within`
// contains it wholly; otherwise it stays whole and that part is redone later. Parts go the same
// way: each clipped part is composited and each part not wholly inside is kept unclipped.
void RenderedCanvas::computeWithin(const MTLRegion& within,
                                   const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    const EncodingScope scope(encodingBuffer_, commandBuffer.get());
    // Dropping the cached tree makes splitTree rebuild it from the layers as they are now.
    splitTree_.reset();
    if (!isEmpty(dirtyRect_)) {
        if (const auto part = intersection(dirtyRect_, within)) {
            renderRegion(*part, texture_, commandBuffer);
        }
        if (contains(within, dirtyRect_)) {
            dirtyRect_ = MTLRegion{};
        }
    }
    if (dirtyParts_.empty()) {
        return;
    }
    std::vector<MTLRegion> inside, kept;
    for (const MTLRegion& part : dirtyParts_) {
        if (const auto common = intersection(part, within)) {
            inside.push_back(*common);
        }
        if (!contains(within, part)) {
            kept.push_back(part);
        }
    }
    dirtyParts_ = std::move(inside);
    renderParts(MTLRegion{}, commandBuffer);
    dirtyParts_ = std::move(kept);
}

void RenderedCanvas::computeAll(const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // No split serves this pass, though split_ itself is kept for a later paced frame. The
    // rectangle goes first, and renderParts skips parts wholly inside it.
    const EncodingScope scope(encodingBuffer_, commandBuffer.get());
    splitRegion_ = MTLRegion{};
    splitTree_.reset();
    const MTLRegion whole = dirtyRect_;
    if (!isEmpty(whole)) {
        renderRegion(whole, texture_, commandBuffer);
    }
    if (!dirtyParts_.empty()) {
        renderParts(whole, commandBuffer);
    }
    dirtyRect_ = MTLRegion{};
    dirtyParts_.clear();
}

// The default picture with the layer's alpha applied; ReducedCanvas overrides it.
CIImage RenderedCanvas::activeLayerImage(const Layer& layer, const MTLRegion& region) const {
    return layer.applyingAlpha(layerImage(layer, region));
}

CIImage RenderedCanvas::layerImage(const Layer& layer, const MTLRegion& region) const {
    return layer.image(region);
}

std::optional<RenderedCanvas::LayerNode>
RenderedCanvas::makeLayerNode(const std::shared_ptr<Layer>& layer,
                              const std::shared_ptr<Layer>& activeLayer,
                              const MTLRegion& region) const {
    // The active raster layer always gets a node, even when empty; other empty raster layers get
    // none, while groups and filled layers always get one and are left to prune.
    const bool raster = dynamic_cast<const RasterLayer*>(layer.get()) != nullptr;
    if (raster && layer == activeLayer) {
        return LayerNode{activeLayerImage(*layer, region), layer};
    }
    CIImage image = layer->applyingAlpha(layerImage(*layer, region));
    if (raster && image.isEmpty()) {
        return std::nullopt;
    }
    return LayerNode{std::move(image), layer};
}

RenderedCanvas::LayerNodeTree::Pointer
RenderedCanvas::prune(const LayerNodeTree::Pointer& node, const std::shared_ptr<Layer>& activeLayer,
                      const std::shared_ptr<Layer>& keep) {
    // Raster and filled layers are leaves, dropped when empty unless they are the active layer or
    // `keep`; any other type but a group reaches fatalError.
    const Layer* layer = node->value.layer.get();
    if (dynamic_cast<const RasterLayer*>(layer) != nullptr ||
        dynamic_cast<const FilledLayer*>(layer) != nullptr) {
        if (node->value.image.isEmpty() && (activeLayer == nullptr || layer != activeLayer.get()) &&
            (keep == nullptr || layer != keep.get())) {
            return nullptr;
        }
        return node;
    }
    if (dynamic_cast<const GroupLayer*>(layer) == nullptr) {
        fatalError("Unknown node type");
    }
    if (node->children.empty()) {
        return nullptr;
    }
    // Children are pruned before the node changes; survivors are re-attached only after every old
    // child's parent link is cleared, and a group left with nothing is dropped too.
    std::vector<LayerNodeTree::Pointer> kept;
    for (const auto& child : node->children) {
        if (auto pruned = prune(child, activeLayer, keep)) {
            kept.push_back(std::move(pruned));
        }
    }
    if (kept.empty()) {
        return nullptr;
    }
    for (const auto& child : node->children) {
        child->parent.reset();
    }
    node->children.clear();
    node->addChildren(kept);
    return node;
}

RenderedCanvas::LayerNodeTree::Pointer
RenderedCanvas::prunedTree(const LayeredCanvas& canvas, const MTLRegion& region,
                           const std::shared_ptr<Layer>& kept) const {
    const auto activeLayer = canvas.activeLayer();
    // The layer kept for the split gets an empty node when it has no picture, and prune keeps it
    // as well, so the tree's shape holds while it shows nothing.
    const auto tree = canvas.layerTree()->compactMap(
        {}, [&](const std::shared_ptr<Layer>& layer, const std::vector<std::shared_ptr<Layer>>&) {
            auto node = makeLayerNode(layer, activeLayer, region);
            if (!node && layer == kept) {
                node = LayerNode{CIImage(), layer};
            }
            return node;
        });
    return tree ? prune(tree, activeLayer, kept) : nullptr;
}

RenderedCanvas::LayerNodeTree::Pointer RenderedCanvas::splitTree(const LayeredCanvas& canvas,
                                                                 const MTLRegion& region,
                                                                 MTLCommandBuffer& commandBuffer) {
    const auto focus = focus_.lock();
    // The split serves only when the focus layer is alive, a split region is set and it contains
    // the requested region.
    if (focus == nullptr || isEmpty(splitRegion_) || !contains(splitRegion_, region)) {
        return nullptr;
    }
    // A split made for another region, exactness or layer is dropped and remade below.
    if (split_ != nullptr && (split_->region() != splitRegion_ || split_->exact() != splitExact_ ||
                              split_->layer() != focus)) {
        split_.reset();
    }
    // Built over the split's whole region, not `region`, and cached until compute, computeWithin
    // or computeAll resets it, so later tiles of the same pass reuse it.
    if (splitTree_ == nullptr) {
        // The layer stays in even while it shows nothing, so the split holds.
        splitTree_ = prunedTree(canvas, splitRegion_, focus);
    }
    if (splitTree_ == nullptr) {
        return nullptr;
    }
    if (split_ == nullptr) {
        split_ = std::make_unique<SplitComposite>(focus, splitRegion_, splitExact_);
    }
    // Rebuilt when never built or when the pruned tree no longer matches; intermediate textures
    // are sized first because the build uses them. A failed build drops the split, and callers
    // fall back to compositing every layer.
    if (!split_->isBuilt() || !split_->matches(*splitTree_)) {
        updateIntermediateTextures(*canvas.layerTree());
        if (!split_->build(*splitTree_, size(*texture_), intermediateTextures_, scratch_,
                           commandBuffer)) {
            split_.reset();
            return nullptr;
        }
    }
    return splitTree_;
}

void RenderedCanvas::renderRegion(const MTLRegion& region,
                                  const std::shared_ptr<MTLTexture>& destination,
                                  const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    const auto canvas = canvas_.lock();
    if (!canvas) {
        // Nothing left to show; the texture keeps its last picture.
        return;
    }
    // Each tile gets its step from the split; updateIntermediateTextures runs again because
    // splitTree calls it only when it builds.
    if (const auto tree = splitTree(*canvas, region, *commandBuffer)) {
        updateIntermediateTextures(*canvas->layerTree());
        std::vector<TileComposite> tiles;
        for (const MTLRegion& tile : split(region, tileSize)) {
            tiles.push_back({split_->step(*tree, tile), tile, {}});
        }
        commandBuffer->pushDebugGroup(description(region));
        encodeTileComposites(std::move(tiles), intermediateTextures_, destination, scratch_,
                             *commandBuffer, zeroTiles_);
        commandBuffer->popDebugGroup();
        return;
    }
    const auto pruned = prunedTree(*canvas, region);
    // No layer left in the region: it is filled with white directly.
    if (!pruned) {
        MetalHelper::shared()->render(canvasFillImage(CIColor::white()), destination, region.origin,
                                      region, commandBuffer);
        return;
    }
    renderTiles(*pruned, region, destination, commandBuffer);
}

void RenderedCanvas::renderParts(const MTLRegion& done,
                                 const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    const auto canvas = canvas_.lock();
    if (!canvas) {
        return;
    }
    // The parts cut along the canvas's tile grid, by tile, those inside the
    // split's region apart.
    const int64_t side = tileSize.width;
    // Keyed by tile row, column and whether the piece lies in the split's region; std::map orders
    // keys row by row, and a tile's pieces inside and outside the split form separate composites.
    std::map<std::tuple<int64_t, int64_t, bool>, std::vector<MTLRegion>> byTile;
    for (const MTLRegion& part : dirtyParts_) {
        if (contains(done, part)) {
            continue;
        }
        // Plain division suits the non-negative coordinates parts have after clipping to the
        // texture. With a side of 2048, a part spanning 1000..3000 gives pieces 1000..2048 and
        // 2048..3000.
        for (int64_t ty = bottom(part) / side; ty * side < top(part); ++ty) {
            for (int64_t tx = left(part) / side; tx * side < right(part); ++tx) {
                const MTLRegion tile = makeMTLRegion(tx * side, ty * side, side, side);
                if (const auto piece = intersection(part, tile)) {
                    const bool inside = !isEmpty(splitRegion_) && contains(splitRegion_, *piece);
                    byTile[{ty, tx, inside}].push_back(*piece);
                }
            }
        }
    }
    std::vector<TileComposite> tiles;
    MTLRegion all{};
    const auto addTile = [&](auto step, const MTLRegion& bounds,
                             const std::vector<MTLRegion>& pieces) {
        // The step covers the union of the tile's pieces, and each piece is stored relative to
        // that union's origin; `all` only bounds the debug group's label.
        TileComposite tile{std::move(step), bounds, {}};
        for (const MTLRegion& piece : pieces) {
            tile.parts.push_back({piece.origin.x - bounds.origin.x,
                                  piece.origin.y - bounds.origin.y, piece.size.width,
                                  piece.size.height});
        }
        tiles.push_back(std::move(tile));
        all = unionWith(all, bounds);
    };
    for (const auto& [key, pieces] : byTile) {
        MTLRegion bounds{};
        for (const MTLRegion& piece : pieces) {
            bounds = unionWith(bounds, piece);
        }
        // Split-side buckets try the split first and fall back to compositing every layer when it
        // cannot serve.
        if (std::get<2>(key)) {
            if (const auto tree = splitTree(*canvas, bounds, *commandBuffer)) {
                addTile(split_->step(*tree, bounds), bounds, pieces);
                continue;
            }
        }
        const auto pruned = prunedTree(*canvas, bounds);
        // With no layers left, each piece is filled with white on its own and no tile is added.
        if (!pruned) {
            for (const MTLRegion& piece : pieces) {
                MetalHelper::shared()->render(canvasFillImage(CIColor::white()), texture_,
                                              piece.origin, piece, commandBuffer);
            }
            continue;
        }
        addTile(makeCompositeStep(*pruned, bounds), bounds, pieces);
    }
    // When every bucket was filled with white, or there were none, nothing more is encoded.
    if (tiles.empty()) {
        return;
    }
    updateIntermediateTextures(*canvas->layerTree());
    commandBuffer->pushDebugGroup(description(all));
    encodeTileComposites(std::move(tiles), intermediateTextures_, texture_, scratch_,
                         *commandBuffer, zeroTiles_);
    commandBuffer->popDebugGroup();
}

void RenderedCanvas::updateIntermediateTextures(const LayerTree& tree) {
    // One intermediate texture per nesting depth plus one: a layer inside two groups has two
    // parents and needs three. The set shrinks or grows to that count, each texture tile-sized and
    // GPU-private.
    size_t deepest = 0;
    tree.recursiveForEach(
        [&](const std::shared_ptr<Layer>&, const std::vector<std::shared_ptr<Layer>>& parents) {
            deepest = std::max(deepest, parents.size());
        });
    const size_t needed = 1 + deepest;
    const size_t count = intermediateTextures_.size();
    if (needed < count) {
        intermediateTextures_.resize(needed);
        renderingStatisticsLogs().log("Removed %d intermediate textures, total: %d.",
                                      int64_t(count - needed), int64_t(needed));
    } else if (needed > count) {
        MetalHelper& helper = *MetalHelper::shared();
        while (intermediateTextures_.size() < needed) {
            auto texture = helper.makeTexture(tileSize, MTLTextureUsage::shaderReadWrite,
                                              MTLStorageMode::private_, MTLPixelFormat::rgba8Unorm,
                                              intermediateLabel(intermediateTextures_.size()));
            precondition(texture != nullptr, "No intermediate texture");
            intermediateTextures_.push_back(std::move(texture));
        }
        renderingStatisticsLogs().log("Allocated %d intermediate textures, total: %d.",
                                      int64_t(needed - count), int64_t(needed));
    }
}

void RenderedCanvas::renderTiles(const LayerNodeTree& tree, const MTLRegion& region,
                                 const std::shared_ptr<MTLTexture>& destination,
                                 const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    const auto canvas = canvas_.lock();
    // Its only caller returns early when the canvas is gone, so here the precondition requires it;
    // all tiles then go into one encodeTileComposites call.
    precondition(canvas != nullptr, "The rendered canvas lost its canvas");
    updateIntermediateTextures(*canvas->layerTree());
    // One command for every tile: no worker waits at the end of each.
    std::vector<TileComposite> tiles;
    for (const MTLRegion& tile : split(region, tileSize)) {
        tiles.push_back({makeCompositeStep(tree, tile), tile, {}});
    }
    commandBuffer->pushDebugGroup(description(region));
    encodeTileComposites(std::move(tiles), intermediateTextures_, destination, scratch_,
                         *commandBuffer, zeroTiles_);
    commandBuffer->popDebugGroup();
}

} // namespace velmora
