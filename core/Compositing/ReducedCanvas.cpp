/*
 * Renders the canvas at a power-of-two reduction, with sizes and regions shifted by `level` and
 * rounded outward. Raster layers are drawn from per-texture mip chains encoded on the current
 * buffer, each patch placed at its reduced origin and layered with source-over. Other layers, or
 * calls made with no encoding buffer, use the layer's own image.
 */
#include "Compositing/ReducedCanvas.hpp"

#include "Canvas/RasterLayer.hpp"
#include "MetalExtensions/MTLRegionExtensions.hpp"
#include "MetalExtensions/MTLTextureExtensions.hpp"
#include "Rendering/MetalHelper.hpp"
#include "foundation/FatalError.hpp"
#include "graphics/ColorManagement.hpp"
#include "imaging/CIBlendKernel.hpp"

namespace velmora {

namespace {

// Floor of v / 2^level for negative v as well: -5 at level 1 gives -((5 + 1) >> 1) = -3, the floor
// of -2.5.
int64_t floorShift(int64_t v, int level) {
    return v >= 0 ? v >> level : -((-v + (int64_t(1) << level) - 1) >> level);
}

// Ceiling as the negated floor of the negation: 5 at level 1 gives -floorShift(-5, 1) = 3.
int64_t ceilShift(int64_t v, int level) {
    return -floorShift(-v, level);
}

} // namespace

ReducedCanvas::ReducedCanvas(const std::shared_ptr<LayeredCanvas>& canvas, int level)
    : RenderedCanvas(canvas, reducedSize(canvas->size(), level)), level_(level) {
    precondition(level >= 1, "A reduced canvas is halved at least once");
}

// A 1001 x 600 canvas at level 2 becomes 251 x 150.
MTLSize ReducedCanvas::reducedSize(const MTLSize& size, int level) {
    return {ceilShift(size.width, level), ceilShift(size.height, level), 1};
}

MTLRegion ReducedCanvas::reducedRegion(const MTLRegion& region, int level) {
    if (isEmpty(region)) {
        return {};
    }
    // Rounded outward so that every reduced pixel the region touches is included: x from 5 to 13
    // at level 2 becomes 1 to 4.
    const int64_t x0 = floorShift(left(region), level), y0 = floorShift(bottom(region), level);
    const int64_t x1 = ceilShift(right(region), level), y1 = ceilShift(top(region), level);
    return makeMTLRegion(x0, y0, x1 - x0, y1 - y0);
}

CIImage ReducedCanvas::activeLayerImage(const Layer& layer, const MTLRegion& region) const {
    return layer.applyingAlpha(layerImage(layer, region));
}

CIImage ReducedCanvas::layerImage(const Layer& layer, const MTLRegion& region) const {
    const auto* raster = dynamic_cast<const RasterLayer*>(&layer);
    MTLCommandBuffer* buffer = encodingBuffer();
    if (raster == nullptr || buffer == nullptr) {
        return layer.image(region);
    }
    // Chains whose source texture has been freed are erased before use, so the map does not keep
    // entries for freed patches.
    for (auto it = chains_.begin(); it != chains_.end();) {
        it = it->second.source.expired() ? chains_.erase(it) : std::next(it);
    }
    const auto& sourceOver = CIBlendKernel::sourceOver();
    CIImageOptions options;
    options.colorSpace = ColorManagement::workingColorSpace();
    CIImage result;
    for (const auto& patch : raster->patches()) {
        // Placed at the reduced origin: off by less than one reduced pixel.
        const MTLOrigin origin{floorShift(patch->origin.x, level_),
                               floorShift(patch->origin.y, level_), 0};
        const MTLSize size = reducedSize(velmora::size(*patch->texture()), level_);
        if (!intersects(MTLRegion{origin, size}, region)) {
            continue;
        }
        Chain& chain = chains_[patch->texture().get()];
        // A new entry, or an address now held by a different texture, gets a fresh chain so no
        // levels from another texture are reused.
        if (chain.levels == nullptr || chain.source.lock() != patch->texture()) {
            chain = {patch->texture(),
                     std::make_unique<CanvasMipChain>(MetalHelper::shared()->device())};
        }
        const auto reduced = chain.levels->encodeLevel(patch->texture(), level_, *buffer);
        if (reduced == nullptr) {
            continue; // too small to halve: it covers less than a reduced pixel
        }
        const auto texture = CIImage::withTexture(reduced, options);
        precondition(texture.has_value(), "A reduced patch gives no image");
        const CIImage placed = texture
                                   ->transformed(CGAffineTransform::makeTranslation(
                                       CGFloat(origin.x), CGFloat(origin.y)))
                                   .premultiplyingAlpha();
        // Each patch is drawn over the ones before it, in the order `patches()` returns them.
        result = *sourceOver->apply(placed, result);
    }
    return result;
}

} // namespace velmora
