/*
 * Renders image recipes into caller memory, new byte buffers, bitmap image reps, encoded TIFF and
 * JPEG data, and textures. Each path rounds the requested rectangle out to whole pixels and stops
 * early when it is empty or infinite. It then wraps the image's node in a colour conversion when
 * the target space differs from the working space. The node, pixel rect and a storage descriptor
 * go to the tile renderer together with the context's shared scratch pool. Bitmap renders finish
 * before returning, while texture renders are encoded as host commands that run with the command
 * buffer. CIRenderTask carries that buffer so callers can wait on it.
 */
#include "imaging/CIContext.hpp"

#include "foundation/CheckedMath.hpp"
#include "foundation/FatalError.hpp"
#include "gpu/cpu/Workers.hpp"
#include "graphics/ColorManagement.hpp"
#include "graphics/ImageCodecs.hpp"
#include "imaging/TexturePixelSource.hpp"
#include "imaging/TileRenderer.hpp"

#include <cmath>

namespace velmora {

namespace {

// Empty and infinite rectangles become a default PixelRect, which every caller here tests with
// isEmpty() and treats as nothing to render.
imaging::PixelRect wholePixels(const CGRect& r) {
    if (imaging::isEmpty(r) || imaging::isInfinite(r)) {
        return {};
    }
    return imaging::pixelCover(r);
}

// Identical handles match without dereferencing, and both being null counts as identical.
// Otherwise both must be non-null and equal by value, so two distinct refs to equal spaces still
// skip a needless conversion.
bool sameSpace(const CGColorSpaceRef& a, const CGColorSpaceRef& b) {
    return a == b || (a && b && *a == *b);
}

} // namespace

// A default task, from a bitmap render or an empty one, returns at once. A texture task may only
// wait once its buffer has been committed.
void CIRenderTask::waitUntilCompleted() const {
    if (buffer_) {
        precondition(buffer_->status() >= MTLCommandBufferStatus::committed,
                     "Waiting on a render whose command buffer is not committed");
        buffer_->waitUntilCompleted();
    }
}

// output_ falls back to working_, so working_ must be initialised first; the header declares it
// before output_, which keeps this order valid.
CIContext::CIContext(CIContextOptions options)
    : options_(std::move(options)),
      working_(options_.workingColorSpace ? options_.workingColorSpace
                                          : ColorManagement::workingColorSpace()),
      output_(options_.outputColorSpace ? options_.outputColorSpace : working_),
      pool_(std::make_shared<imaging::ScratchPool>()) {}

// A null space means the output space. For example, a context built with no options has output_
// equal to working_, so the image's own node comes back unchanged.
imaging::NodeRef CIContext::inSpace(const CIImage& image, const CGColorSpaceRef& space) const {
    const CGColorSpaceRef& target = space ? space : output_;
    if (image.isEmpty() || sameSpace(target, working_)) {
        return image.node();
    }
    return imaging::colorConvertNode(image.node(), working_, target);
}

void CIContext::render(const CIImage& image, void* bitmap, size_t rowBytes, const CGRect& bounds,
                       CIFormat format, const CGColorSpaceRef& colorSpace) const {
    const imaging::PixelRect from = wholePixels(bounds);
    if (from.isEmpty()) {
        return;
    }
    // The row stride must hold a whole row of the rect, so a width of 100 at 4 bytes a pixel needs
    // rowBytes of at least 400.
    precondition(bitmap != nullptr && rowBytes >= size_t(from.width) * bytesPerPixel(format),
                 "Bitmap too small for the rendered bounds");
    // Alpha storage follows options_.outputPremultiplied, so render is the only path here whose
    // alpha depends on the options.
    const imaging::MutablePixelStorage target{static_cast<std::byte*>(bitmap),
                                              rowBytes,
                                              from.width,
                                              from.height,
                                              storageFormat(format),
                                              true,
                                              options_.outputPremultiplied
                                                  ? imaging::StoredAlpha::premultiplied
                                                  : imaging::StoredAlpha::unpremultiplied};
    // Offsets 0, 0 put the rect's first row and column at the start of the bitmap.
    imaging::renderToStorage(*inSpace(image, colorSpace), from, target, 0, 0, *pool_);
}

std::vector<uint8_t> CIContext::renderBitmap(const CIImage& image, const CGRect& bounds,
                                             CIFormat format,
                                             const CGColorSpaceRef& colorSpace) const {
    const imaging::PixelRect from = wholePixels(bounds);
    if (from.isEmpty()) {
        return {};
    }
    // Both products are checked for overflow before allocating, and the rows are tight so render's
    // stride precondition holds exactly.
    const size_t rowBytes = checked::mul(size_t(from.width), bytesPerPixel(format));
    std::vector<uint8_t> data(checked::mul(rowBytes, size_t(from.height)));
    // render rounds the same bounds again and gets the same rect, so the buffer size and the
    // rendered size agree.
    render(image, data.data(), rowBytes, bounds, format, colorSpace);
    return data;
}

NSBitmapImageRepRef CIContext::straightBitmap(const CIImage& image, const CGRect& fromRect,
                                              const CGColorSpaceRef& space) const {
    const imaging::PixelRect from = wholePixels(fromRect);
    if (from.isEmpty()) {
        return nullptr;
    }
    // The target is resolved here so the bitmap's tagged space and the conversion in inSpace are
    // the same space.
    const CGColorSpaceRef& target = space ? space : output_;
    NSBitmapImageRepRef bitmap = NSBitmapImageRep::makeRGBA8(
        from.width, from.height, NSColorSpace::withCGColorSpace(target));
    // Bitmap creation can fail; callers receive nullptr just as they do for an empty rect.
    if (!bitmap) {
        return nullptr;
    }
    // The bitmap's own bytesPerRow is used because it may be wider than width times 4. Alpha is
    // always straight here, whatever options_.outputPremultiplied says.
    const imaging::MutablePixelStorage storage{reinterpret_cast<std::byte*>(bitmap->bitmapData()),
                                               size_t(bitmap->bytesPerRow()),
                                               from.width,
                                               from.height,
                                               imaging::StorageFormat::rgba8,
                                               true,
                                               imaging::StoredAlpha::unpremultiplied};
    imaging::renderToStorage(*inSpace(image, target), from, storage, 0, 0, *pool_);
    return bitmap;
}

NSBitmapImageRepRef CIContext::createBitmap(const CIImage& image, const CGRect& fromRect) const {
    return straightBitmap(image, fromRect, output_);
}

std::optional<std::vector<uint8_t>>
CIContext::tiffRepresentation(const CIImage& image, CIFormat format,
                              const CGColorSpaceRef& colorSpace,
                              const CIImageRepresentationOptions&) const {
    // straightBitmap only produces 8-bit RGBA, so any other requested format yields nothing.
    if (format != CIFormat::RGBA8) {
        return std::nullopt;
    }
    // The whole extent is rendered; an infinite extent makes straightBitmap return nullptr, which
    // becomes nullopt.
    const NSBitmapImageRepRef bitmap = straightBitmap(image, image.extent(), colorSpace);
    if (!bitmap) {
        return std::nullopt;
    }
    ImageEncodingProperties properties;
    properties.compressionMethod = 5; // LZW
    // Encoder failures become nullopt rather than propagating to the caller.
    try {
        return ImageCodecs::encode(*bitmap, NSBitmapImageFileType::tiff, properties);
    } catch (const ImageCodecError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>>
CIContext::jpegRepresentation(const CIImage& image, const CGColorSpaceRef& colorSpace,
                              const CIImageRepresentationOptions& options) const {
    const NSBitmapImageRepRef bitmap = straightBitmap(image, image.extent(), colorSpace);
    if (!bitmap) {
        return std::nullopt;
    }
    ImageEncodingProperties properties;
    // An unset quality is passed through unset.
    properties.compressionFactor = options.lossyCompressionQuality;
    try {
        return ImageCodecs::encode(*bitmap, NSBitmapImageFileType::jpeg, properties);
    } catch (const ImageCodecError&) {
        return std::nullopt;
    }
}

CIRenderTask CIContext::startTask(const CIImage& image, const CGRect& fromRect,
                                  const CIRenderDestination& destination, CGPoint atPoint) const {
    // The rect is rounded before the point and format checks, so an empty rect still throws on a
    // bad point or format.
    const imaging::PixelRect from = wholePixels(fromRect);
    if (!std::isfinite(atPoint.x) || !std::isfinite(atPoint.y)) {
        throw CIContextError("Render destination point is not finite");
    }
    // Flooring places a fractional point on the pixel below it, so (-0.5, 2.7) becomes x -1, y 2.
    const int64_t x = checked::toInteger<int64_t>(std::floor(atPoint.x));
    const int64_t y = checked::toInteger<int64_t>(std::floor(atPoint.y));
    const imaging::StoredAlpha alpha = storedAlpha(destination.alphaMode());
    const std::shared_ptr<MTLTexture>& texture = destination.texture();
    // A bitmap destination renders immediately and returns a task without a buffer, whose wait
    // returns at once.
    if (!texture) {
        if (!from.isEmpty()) {
            imaging::renderToStorage(*inSpace(image, destination.colorSpace()), from,
                                     destination.bitmapStorage(), x, y, *pool_);
        }
        return CIRenderTask();
    }
    // The format is checked before the empty-rect case, so an unsupported texture throws even when
    // nothing would be drawn.
    const auto format = imaging::storageFormat(texture->pixelFormat());
    if (!format) {
        throw CIContextError("Unsupported destination pixel format " +
                             std::to_string(uint64_t(texture->pixelFormat())));
    }
    const std::shared_ptr<MTLCommandBuffer>& buffer = destination.commandBuffer();
    // Nothing is encoded for an empty rect, but the task still refers to the buffer so callers can
    // wait on it the same way.
    if (from.isEmpty()) {
        return CIRenderTask(buffer);
    }
    imaging::NodeRef node = inSpace(image, destination.colorSpace());
    // The texture and every resource the node reads are handed to the command, keeping them in use
    // until it runs.
    std::vector<std::shared_ptr<MTLResource>> resources{texture};
    node->collectResources(resources);
    // The read of every source happens here, when the buffer runs on the timeline.
    buffer->encodeHostCommand(
        "Render image",
        [node, from, x, y, texture, format = *format, alpha, pool = pool_] {
            // Clips the placed rect to the texture. A 100-wide rect at x -20 on a 64-wide texture
            // writes columns 0 to 64.
            const imaging::PixelRect written = imaging::intersection(
                imaging::PixelRect{x, y, from.width, from.height},
                imaging::PixelRect{0, 0, texture->width(), texture->height()});
            const imaging::MutablePixelStorage target = imaging::textureStorage(
                *texture, format, alpha,
                MTLRegion{{written.x, written.y, 0}, {written.width, written.height, 1}});
            // The captured node, texture and pool are shared copies, so the render can run after
            // this context is gone.
            imaging::renderToStorage(*node, from, target, x, y, *pool);
        },
        std::move(resources));
    return CIRenderTask(buffer);
}

CIRenderTask CIContext::startTask(const CIImage& image, const std::vector<CGRect>& rects,
                                  const CIRenderDestination& destination) const {
    const std::shared_ptr<MTLTexture>& texture = destination.texture();
    // There is no bitmap path for many rectangles.
    precondition(texture != nullptr, "Rectangles are rendered into a texture");
    const auto format = imaging::storageFormat(texture->pixelFormat());
    if (!format) {
        throw CIContextError("Unsupported destination pixel format " +
                             std::to_string(uint64_t(texture->pixelFormat())));
    }
    const imaging::PixelRect bounds{0, 0, texture->width(), texture->height()};
    std::vector<imaging::PixelRect> parts;
    for (const CGRect& rect : rects) {
        // Each rect is rounded and clipped to the texture, and empty results are dropped. On a 64
        // by 64 texture, (-10, -10, 20, 20) becomes (0, 0, 10, 10).
        const imaging::PixelRect part = imaging::intersection(wholePixels(rect), bounds);
        if (!part.isEmpty()) {
            parts.push_back(part);
        }
    }
    const std::shared_ptr<MTLCommandBuffer>& buffer = destination.commandBuffer();
    // With no parts left, no command is encoded.
    if (parts.empty()) {
        return CIRenderTask(buffer);
    }
    imaging::NodeRef node = inSpace(image, destination.colorSpace());
    std::vector<std::shared_ptr<MTLResource>> resources{texture};
    node->collectResources(resources);
    const imaging::StoredAlpha alpha = storedAlpha(destination.alphaMode());
    buffer->encodeHostCommand(
        "Render image parts",
        [node, parts = std::move(parts), texture, format = *format, alpha, pool = pool_] {
            std::vector<imaging::MutablePixelStorage> targets;
            for (const imaging::PixelRect& p : parts) {
                targets.push_back(imaging::textureStorage(
                    *texture, format, alpha, MTLRegion{{p.x, p.y, 0}, {p.width, p.height, 1}}));
            }
            // Each part splits its own rows too: a few large parts keep every worker busy.
            cpu::parallelRows(
                0, int64_t(parts.size()),
                [&](int64_t first, int64_t end) {
                    for (int64_t i = first; i < end; ++i) {
                        const imaging::PixelRect& p = parts[size_t(i)];
                        // Each part is placed at its own image position, because destination
                        // pixels are image pixels.
                        imaging::renderToStorage(*node, p, targets[size_t(i)], p.x, p.y, *pool);
                    }
                },
                1);
        },
        std::move(resources));
    return CIRenderTask(buffer);
}

// Pending commands hold this same pool, so clearing also affects the pool they will use.
void CIContext::clearCaches() const {
    pool_->clear();
}

} // namespace velmora
