#pragma once

#include "Canvas/Layer.hpp"
#include "Rendering/TexturePool.hpp"
#include "gpu/MTLCommandBuffer.hpp"
#include "gpu/MTLTexture.hpp"

#include <memory>
#include <vector>

namespace velmora {

// The active layer's content in one rgba32Float texture of the canvas's
// size, without its visibility and opacity: what strokes are drawn into.
// Main thread only.
class OpaqueRenderedLayer {
public:
    // The layer's content rendered whole at once, or only where strokes go:
    // square by square as `prepare` asks, so that a large layer costs memory
    // only where it is painted.
    enum class Rendering { whole, asNeeded };

    // Takes "Rendered Layer" from the pool, clears it and renders the layer's
    // content (or, as needed, marks it all stale) on a command buffer that is
    // committed, not waited for. The pool's texture is shared with an earlier
    // rendered layer only when nothing holds it any more; otherwise this one
    // gets a texture of its own, so pending work on the old layer never sees
    // the new one.
    OpaqueRenderedLayer(const MTLSize& size, const std::shared_ptr<TexturePool>& parentPool,
                        const std::shared_ptr<Layer>& layer,
                        Rendering rendering = Rendering::whole);
    OpaqueRenderedLayer(const OpaqueRenderedLayer&) = delete;
    OpaqueRenderedLayer& operator=(const OpaqueRenderedLayer&) = delete;

    const std::shared_ptr<MTLTexture>& texture() const { return texture_; }
    const std::shared_ptr<TexturePool>& pool() const { return pool_; }
    const std::shared_ptr<Layer>& layer() const { return layer_; }

    // Renders the region on a new command buffer and returns it committed.
    std::shared_ptr<MTLCommandBuffer> updateRegion(const MTLRegion& region);
    // Encodes the re-rendering of the region; a region outside the texture
    // encodes nothing.
    void render(const MTLRegion& region, const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    // The same for many regions (a stroke's tiles), as one piece of work.
    void render(const std::vector<MTLRegion>& regions,
                const std::shared_ptr<MTLCommandBuffer>& commandBuffer);

    // The layer's pixels changed over the region (its contents moved): the
    // texture is rendered there again only where strokes are next drawn, by
    // `prepare`, since only a stroke's finish reads it.
    void invalidate(const MTLRegion& region);
    // Encodes the rendering of what `invalidate` left stale within the region;
    // call with every region a stroke draws in, before the stroke finishes.
    void prepare(const MTLRegion& region, const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    // The same for many regions (a stroke's tiles), as one piece of work.
    void prepare(const std::vector<MTLRegion>& regions,
                 const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    // Renders the regions where the texture is current; stale squares wait for `prepare`.
    void update(const std::vector<MTLRegion>& regions,
                const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    // Once the pages rendered since the last time pass `keptBytes`, encodes the
    // clearing of the whole texture, which gives its pages back, and marks the
    // layer's content stale, to be rendered again as strokes need it. Only
    // between strokes: a stroke's finish reads what `prepare` rendered for it.
    void releasePagesIfLarge(const std::shared_ptr<MTLCommandBuffer>& commandBuffer);
    // Enough for the last strokes' floats, which the next strokes over the same
    // place blend onto; beyond it the layer is rendered again where painted,
    // as after a change of the active layer.
    static constexpr size_t keptBytes = size_t(64) << 20;

private:
    // The side of the squares staleness is kept by: a stroke's tiles, so that
    // one renders little more than where it draws.
    static constexpr int64_t staleSide = 64;

    std::shared_ptr<MTLTexture> texture_;
    std::shared_ptr<TexturePool> pool_;
    std::shared_ptr<Layer> layer_;
    // Squares of the staleSide grid still to be rendered again, by row.
    std::vector<bool> stale_;
    int64_t staleColumns_ = 0;
    bool anyStale_ = false;
    // The pages rendered into since the texture's were last given back, at most.
    size_t renderedBytes_ = 0;
};

} // namespace velmora
