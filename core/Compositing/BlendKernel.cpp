/*
 * Maps each blend mode to one shared kernel object, and clips copy regions to a texture's bounds.
 * blendKernel hands out function-local statics, so repeated calls for a mode return the same
 * object. clipBlitRegions trims a region in two steps: first a negative origin, then any part past
 * the far edge.
 */
#include "Compositing/BlendKernel.hpp"

#include "foundation/CheckedMath.hpp"
#include "foundation/FatalError.hpp"

#include <algorithm>

namespace velmora {

namespace {

std::shared_ptr<const BlendKernel> builtIn(const std::shared_ptr<const CIBlendKernel>& kernel) {
    return std::make_shared<const BuiltInBlendKernel>(kernel);
}

} // namespace

// The five built-in kernels are all built on the first call, whatever the mode asked; the eraser
// is built only on the first eraser request.
const std::shared_ptr<const BlendKernel>& blendKernel(BlendMode mode) {
    static const std::shared_ptr<const BlendKernel> sourceOver =
        builtIn(CIBlendKernel::sourceOver());
    static const std::shared_ptr<const BlendKernel> multiply = builtIn(CIBlendKernel::multiply());
    static const std::shared_ptr<const BlendKernel> overlay = builtIn(CIBlendKernel::overlay());
    static const std::shared_ptr<const BlendKernel> linearBurn =
        builtIn(CIBlendKernel::linearBurn());
    static const std::shared_ptr<const BlendKernel> linearDodge =
        builtIn(CIBlendKernel::linearDodge());
    switch (mode) {
    case BlendMode::sourceOver:
        return sourceOver;
    case BlendMode::multiply:
        return multiply;
    case BlendMode::overlay:
        return overlay;
    case BlendMode::linearBurn:
        return linearBurn;
    case BlendMode::linearDodge:
        return linearDodge;
    case BlendMode::eraser: {
        static const std::shared_ptr<const BlendKernel> eraser =
            std::make_shared<const InvertedBlendKernel>(CIBlendKernel::sourceOut());
        return eraser;
    }
    }
    // Reached only for a value outside the listed modes.
    fatalError("Internal inconcistency");
}

std::optional<std::pair<MTLOrigin, MTLRegion>> clipBlitRegions(const MTLRegion& region,
                                                               int64_t width, int64_t height) {
    MTLRegion clipped = region;
    MTLOrigin offset{0, 0, 0};
    // A negative origin is cut off and remembered as the offset: origin x -3 with width 10 gives
    // offset 3, width 7 and origin 0.
    if (clipped.origin.x < 0) {
        offset.x = checked::neg(clipped.origin.x);
        clipped.size.width = checked::sub(clipped.size.width, offset.x);
        clipped.origin.x = 0;
    }
    if (clipped.origin.y < 0) {
        offset.y = checked::neg(clipped.origin.y);
        clipped.size.height = checked::sub(clipped.size.height, offset.y);
        clipped.origin.y = 0;
    }
    // Clamp to what lies inside the texture, never below 0: origin x 8 in a texture 5 wide gives a
    // limit of -3, so the width becomes 0 and nothing is returned.
    clipped.size.width =
        std::max<int64_t>(0, std::min(clipped.size.width, checked::sub(width, clipped.origin.x)));
    clipped.size.height =
        std::max<int64_t>(0, std::min(clipped.size.height, checked::sub(height, clipped.origin.y)));
    if (clipped.size.width < 1 || clipped.size.height < 1) {
        return std::nullopt;
    }
    return std::pair{offset, clipped};
}

} // namespace velmora
