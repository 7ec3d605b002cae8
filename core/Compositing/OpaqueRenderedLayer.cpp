/*
 * Keeps a layer's content in an rgba32Float texture that strokes draw over, rendered whole or
 * lazily in 64-texel squares. `invalidate` marks squares stale in a row-major bit grid. `prepare`
 * renders the stale squares a stroke's regions meet and clears their marks. `update` re-renders
 * only squares still current, leaving stale ones for `prepare`. Each encoded render adds an upper
 * bound of touched pages to a counter; past `keptBytes`, `releasePagesIfLarge` clears the texture
 * and marks the layer's bounds stale again.
 */
#include "Compositing/OpaqueRenderedLayer.hpp"

#include "MetalExtensions/MTLRegionExtensions.hpp"
#include "MetalExtensions/MTLTextureExtensions.hpp"
#include "Rendering/MetalHelper.hpp"
#include "foundation/FatalError.hpp"
#include "graphics/NSColor.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace velmora {

namespace {

constexpr const char* kLabel = "Rendered Layer";
constexpr MTLPixelFormat kPixelFormat = MTLPixelFormat::rgba32Float;

// Stops the program instead of returning null, so callers never check the buffer.
std::shared_ptr<MTLCommandBuffer> newCommandBuffer() {
    auto commandBuffer = MetalHelper::shared()->commandQueue()->commandBuffer();
    if (!commandBuffer) {
        fatalError("No command buffer");
    }
    return commandBuffer;
}

CGRect rectOf(const MTLRegion& r) {
    return {{CGFloat(r.origin.x), CGFloat(r.origin.y)},
            {CGFloat(r.size.width), CGFloat(r.size.height)}};
}

// The bytes of the pages that a region's rows of rgba32Float pixels lie on, at most.
size_t pageBytes(const MTLRegion& region) {
    // A row of w pixels takes 16w bytes and may straddle one more page than it fills, hence the
    // +1. For width 64: 1024 bytes rounds up to 1 page, plus 1 gives 8192 bytes per row, so 64
    // rows count 524288.
    constexpr size_t page = 4096;
    const size_t row = size_t(region.size.width) * 16;
    return size_t(region.size.height) * ((row + page - 1) / page + 1) * page;
}

} // namespace

OpaqueRenderedLayer::OpaqueRenderedLayer(const MTLSize& size,
                                         const std::shared_ptr<TexturePool>& parentPool,
                                         const std::shared_ptr<Layer>& layer, Rendering rendering)
    : pool_(parentPool), layer_(layer) {
    precondition(pool_ != nullptr && layer_ != nullptr,
                 "A rendered layer needs a pool and a layer");
    texture_ = pool_->texture(kLabel, size, MTLTextureUsage::shaderReadWrite,
                              MTLStorageMode::private_, kPixelFormat);
    // The pool and this object are the only owners when no earlier rendered
    // layer, and no pending command, still uses the texture.
    if (texture_.use_count() > 2) {
        texture_ = MetalHelper::shared()->makeTexture(
            size, MTLTextureUsage::shaderReadWrite, MTLStorageMode::private_, kPixelFormat, kLabel);
    }
    precondition(texture_ != nullptr, "No texture for the rendered layer");
    const auto commandBuffer = newCommandBuffer();
    // The clear is encoded first on the same buffer, so texels outside the layer's bounds read as
    // transparent and the render after it only adds the covered part.
    MetalHelper::shared()->fill(texture_, *NSColor::clearColor(),
                                MTLRegion{MTLOriginZero, velmora::size(*texture_)}, commandBuffer);
    const MTLRegion bounds = layer_->boundingRect();
    if (!isEmpty(bounds)) {
        // With asNeeded the bounds are only marked stale; nothing of the layer is drawn until
        // `prepare` asks for it.
        if (rendering == Rendering::whole) {
            render(bounds, commandBuffer);
        } else {
            invalidate(bounds);
        }
    }
    // Committed without waiting; buffers committed later to the same queue are ordered after it.
    commandBuffer->commit();
}

std::shared_ptr<MTLCommandBuffer> OpaqueRenderedLayer::updateRegion(const MTLRegion& region) {
    auto commandBuffer = newCommandBuffer();
    render(region, commandBuffer);
    commandBuffer->commit();
    return commandBuffer;
}

void OpaqueRenderedLayer::render(const MTLRegion& region,
                                 const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // A region wholly outside the texture encodes nothing and adds nothing to the byte count.
    if (!intersects(region, MTLRegion{MTLOriginZero, size(*texture_)})) {
        return;
    }
    const CIImage image = layer_->image(region);
    const CGRect wanted = rectOf(region);
    // When the layer's image does not cover the whole region, the region is cleared first so old
    // texels there do not survive where the image has nothing.
    if (!(imaging::intersection(wanted, image.extent()) == wanted)) {
        MetalHelper::shared()->fill(texture_, *NSColor::clearColor(), region, commandBuffer);
    }
    MetalHelper::shared()->render(image, texture_, region.origin, region, commandBuffer,
                                  "Render CIImage");
    // This is an upper bound of touched pages, not measured memory; overlapping regions across
    // calls are counted again each time.
    renderedBytes_ += pageBytes(region);
}

void OpaqueRenderedLayer::render(const std::vector<MTLRegion>& regions,
                                 const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // Regions are clipped to the texture, and the union of the clipped parts bounds a single image
    // request, so the layer is asked for its picture once for all parts.
    MTLRegion bounds{};
    std::vector<MTLRegion> inside;
    for (const MTLRegion& region : regions) {
        if (const auto part = intersection(region, MTLRegion{MTLOriginZero, size(*texture_)})) {
            inside.push_back(*part);
            bounds = unionWith(bounds, *part);
        }
    }
    if (inside.empty()) {
        return;
    }
    const CIImage image = layer_->image(bounds);
    // Where the layer has no pixels the texture is cleared, as for one region.
    for (const MTLRegion& part : inside) {
        const CGRect wanted = rectOf(part);
        // Here only a part the image covers partly is cleared; a part it misses entirely is left
        // as it is.
        if (!(imaging::intersection(wanted, image.extent()) == wanted) &&
            !imaging::isEmpty(imaging::intersection(wanted, image.extent()))) {
            MetalHelper::shared()->fill(texture_, *NSColor::clearColor(), part, commandBuffer);
        }
    }
    MetalHelper::shared()->render(image, texture_, inside, commandBuffer);
    for (const MTLRegion& part : inside) {
        renderedBytes_ += pageBytes(part);
    }
}

void OpaqueRenderedLayer::invalidate(const MTLRegion& region) {
    const auto inside = intersection(region, MTLRegion{MTLOriginZero, size(*texture_)});
    if (!inside) {
        return;
    }
    // The grid size is taken from the texture on each call, and resize keeps earlier marks while
    // adding unmarked squares. A width of 1000 gives (1000 + 63) / 64 = 16 columns.
    staleColumns_ = (texture_->width() + staleSide - 1) / staleSide;
    const int64_t rows = (texture_->height() + staleSide - 1) / staleSide;
    stale_.resize(size_t(staleColumns_ * rows), false);
    // Rows start at the square holding the bottom edge and go on while a square starts below the
    // top edge. Bottom 100 and top 200 give j = 1, 2, 3, covering 64 to 255.
    for (int64_t j = bottom(*inside) / staleSide; j * staleSide < top(*inside); ++j) {
        for (int64_t i = left(*inside) / staleSide; i * staleSide < right(*inside); ++i) {
            stale_[size_t(j * staleColumns_ + i)] = true;
        }
    }
    // Lets `prepare` skip the grid walk entirely, and `update` render directly, while nothing is
    // stale.
    anyStale_ = true;
}

void OpaqueRenderedLayer::prepare(const MTLRegion& region,
                                  const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    prepare(std::vector<MTLRegion>{region}, commandBuffer);
}

void OpaqueRenderedLayer::prepare(const std::vector<MTLRegion>& regions,
                                  const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    if (!anyStale_) {
        return;
    }
    // The stale squares the regions meet, each run of them along a row as one
    // region: a current square between two is left as it is.
    std::vector<MTLRegion> squares;
    for (const MTLRegion& region : regions) {
        const auto inside = intersection(region, MTLRegion{MTLOriginZero, size(*texture_)});
        if (!inside) {
            continue;
        }
        for (int64_t j = bottom(*inside) / staleSide; j * staleSide < top(*inside); ++j) {
            std::optional<MTLRegion> run;
            for (int64_t i = left(*inside) / staleSide; i * staleSide < right(*inside); ++i) {
                // The reference lets the mark be cleared in place once the square is queued for
                // rendering.
                std::vector<bool>::reference square = stale_[size_t(j * staleColumns_ + i)];
                if (!square) {
                    if (run) {
                        // A current square ends the run; std::exchange emits the run and resets it
                        // in one step.
                        squares.push_back(*std::exchange(run, std::nullopt));
                    }
                    continue;
                }
                square = false;
                // A square at the right or top edge is clipped to the texture: the last column of
                // a 1000-wide texture covers 960 to 999.
                const auto piece =
                    *intersection(makeMTLRegion(i * staleSide, j * staleSide, staleSide, staleSide),
                                  MTLRegion{MTLOriginZero, size(*texture_)});
                run = run ? unionWith(*run, piece) : piece;
            }
            if (run) {
                squares.push_back(*run);
            }
        }
    }
    if (!squares.empty()) {
        render(squares, commandBuffer);
    }
    // Rescans the whole grid, since the regions may have cleared only some of the marks.
    anyStale_ = std::find(stale_.begin(), stale_.end(), true) != stale_.end();
}

void OpaqueRenderedLayer::update(const std::vector<MTLRegion>& regions,
                                 const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // With nothing stale, every region is current and is rendered as given.
    if (!anyStale_) {
        render(regions, commandBuffer);
        return;
    }
    // A region's parts in current squares, a square at a time.
    std::vector<MTLRegion> current;
    for (const MTLRegion& region : regions) {
        const auto inside = intersection(region, MTLRegion{MTLOriginZero, size(*texture_)});
        if (!inside) {
            continue;
        }
        for (int64_t j = bottom(*inside) / staleSide; j * staleSide < top(*inside); ++j) {
            for (int64_t i = left(*inside) / staleSide; i * staleSide < right(*inside); ++i) {
                // Stale squares are skipped but keep their marks, so `prepare` still renders them
                // later.
                if (stale_[size_t(j * staleColumns_ + i)]) {
                    continue;
                }
                // Each current square contributes only its overlap with the clipped region, so a
                // region spanning three current squares becomes three pieces.
                current.push_back(*intersection(
                    *inside, makeMTLRegion(i * staleSide, j * staleSide, staleSide, staleSide)));
            }
        }
    }
    if (!current.empty()) {
        render(current, commandBuffer);
    }
}

void OpaqueRenderedLayer::releasePagesIfLarge(
    const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // At or below keptBytes (64 MiB, 67108864 bytes) nothing is encoded.
    if (renderedBytes_ <= keptBytes) {
        return;
    }
    MetalHelper::shared()->fill(texture_, *NSColor::clearColor(),
                                MTLRegion{MTLOriginZero, size(*texture_)}, commandBuffer);
    // Reset so the next release needs another keptBytes of rendering.
    renderedBytes_ = 0;
    // Where the layer has nothing the cleared texture holds it already.
    invalidate(layer_->boundingRect());
}

} // namespace velmora
