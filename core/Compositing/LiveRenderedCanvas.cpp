/*
 * Builds the active layer's picture with the live stroke mixed in. The stroke and the layer are
 * each rendered for the region and blended by the stroke's mode before the layer's alpha is
 * applied.
 */
#include "Compositing/LiveRenderedCanvas.hpp"

#include "Compositing/BlendKernel.hpp"
#include "foundation/FatalError.hpp"

namespace velmora {

LiveRenderedCanvas::LiveRenderedCanvas(const std::shared_ptr<LayeredCanvas>& canvas,
                                       const std::shared_ptr<Layer>& strokeLayer)
    : RenderedCanvas(canvas), strokeLayer_(strokeLayer) {}

CIImage LiveRenderedCanvas::activeLayerImage(const Layer& layer, const MTLRegion& region) const {
    const auto strokeLayer = strokeLayer_.lock();
    if (!strokeLayer) {
        fatalError("The stroke layer is gone");
    }
    const CIImage stroke = strokeLayer->image(region);
    const CIImage content = layer.image(region);
    const auto blended = blendKernel(strokeLayer->blendMode())->apply(stroke, content);
    if (!blended) {
        fatalError("The stroke's blend gave no image");
    }
    // Alpha comes after the blend, so the layer's opacity fades the stroke and the content
    // together.
    return layer.applyingAlpha(*blended);
}

} // namespace velmora
