#pragma once

#include "Extensions/CGGeometryExtensions.hpp"
#include "coding/Coding.hpp"
#include "coding/SharedBytes.hpp"
#include "gpu/MTLTextureSnapshot.hpp"
#include "graphics/CGGeometry.hpp"
#include "graphics/NSBitmapImageRep.hpp"
#include "imaging/CIContext.hpp"

#include <memory>
#include <optional>
#include <unordered_map>

namespace velmora {

// Flat pictures of a canvas kept beside it in a document, so that it can be
// shown without decoding and compositing its layers: the flattened canvas and
// copies that fit squares of 64 and 256, each under its own size in points.
class CanvasPreviews {
public:
    using Previews = std::unordered_map<CGSize, std::shared_ptr<NSBitmapImageRep>>;

    // The bitmap itself and its copies scaled to fit the standard squares;
    // never enlarged.
    static std::shared_ptr<CanvasPreviews>
    makeStandardPreviews(const std::shared_ptr<NSBitmapImageRep>& bitmap);
    // The same of a flattened canvas's rows (bottom row first, as a texture
    // holds them), read once and let go band by band: the canvas-sized
    // preview goes straight to JPEG and the smaller ones are scaled from a
    // box-filtered copy, so that no copy of the whole canvas is held. None
    // unless the rows are 8-bit RGBA.
    static std::shared_ptr<CanvasPreviews> makeStandardPreviews(const MTLTextureSnapshot& canvas);
    // How many previews `makeStandardPreviews` makes of a bitmap of that size.
    static std::size_t standardCount(const CGSize& size);

    Previews previews;
    // Previews made as JPEG already, written as they are after the others.
    std::vector<SharedBytes> encodedPreviews;

    // How many previews `encode` writes.
    std::size_t count() const { return previews.size() + encodedPreviews.size(); }

    // The widest; none when there are no previews.
    std::shared_ptr<NSBitmapImageRep> bestPreview() const;
    // The widest preview that fits `size`, or the next wider one scaled to
    // fit when that one is strictly smaller in both directions. When none
    // fits, the widest scaled to fit, which is kept for later requests.
    std::shared_ptr<NSBitmapImageRep> bestPreview(const CGSize& size);
    // A copy no larger than `size` in pixels, with the aspect ratio kept as
    // closely as whole pixels allow; never enlarged.
    std::shared_ptr<NSBitmapImageRep> scaled(const NSBitmapImageRepRef& bitmap, const CGSize& size);

    // "previews": the JPEG data of each preview at full quality, laid over
    // white where not opaque, as the canvas is shown.
    void encode(Encoder& encoder) const;
    // Throws DecodingError when "previews" is missing or of the wrong type, or
    // holds data that is no readable image or is larger than a canvas.
    static std::shared_ptr<CanvasPreviews> decode(Decoder& decoder);

private:
    // `bitmap` scaled to exactly that many pixels.
    std::shared_ptr<NSBitmapImageRep> resized(const NSBitmapImageRepRef& bitmap, int64_t width,
                                              int64_t height);
    const CIContext& context() const;

    mutable std::optional<CIContext> context_;
};

} // namespace velmora
