// The flattened canvas read back: at once for a caller that waits, or later
// on another thread from a snapshot taken on the timeline (as a bitmap, or
// straight into the previews a save writes).
#include "Compositing/OpaqueTextureBitmap.hpp"
#include "Compositing/RenderedCanvas.hpp"
#include "Rendering/MetalHelper.hpp"
#include "foundation/FatalError.hpp"
#include "graphics/ColorManagement.hpp"
#include "imaging/CIContext.hpp"

#include <utility>

namespace velmora {

namespace {

// The straight texture through the image graph, top row first.
std::shared_ptr<NSBitmapImageRep> graphBitmap(const std::shared_ptr<MTLTexture>& texture) {
    CIImageOptions options;
    options.colorSpace = ColorManagement::workingColorSpace();
    const auto image = CIImage::withTexture(texture, options);
    precondition(image.has_value(), "No image of the rendered canvas");
    // The texture holds straight colour; the image graph works premultiplied.
    const CIContext context;
    auto bitmap = context.createBitmap(image->premultiplyingAlpha(), image->extent());
    precondition(bitmap != nullptr, "No bitmap of the rendered canvas");
    return bitmap;
}

// The flattened canvas read from its taken pixels.
std::shared_ptr<NSBitmapImageRep> bitmapOf(const MTLTextureSnapshot& pixels) {
    if (auto bitmap = opaqueTextureBitmap(pixels)) {
        return bitmap;
    }
    // Not all opaque: the snapshot's rows into a texture of their own for the graph.
    auto copy = MetalHelper::shared()->makeTexture(
        {pixels.width(), pixels.height(), 1}, MTLTextureUsage::shaderRead, MTLStorageMode::shared,
        pixels.pixelFormat(), std::nullopt);
    precondition(copy != nullptr, "No texture for the flattened canvas");
    pixels.readRows(0, pixels.height(), [&](int64_t y, const uint8_t* row) {
        copy->replaceRegion(MTLRegionMake2D(0, y, pixels.width(), 1), 0, row,
                            pixels.width() * pixels.bytesPerPixel());
    });
    return graphBitmap(copy);
}

} // namespace

std::shared_ptr<NSBitmapImageRep> RenderedCanvas::asBitmap() {
    // Always through a committed buffer: the timeline runs buffers in commit
    // order, so waiting for this one also waits for frames still compositing
    // into the texture, and a save never reads it half written.
    MetalHelper& helper = *MetalHelper::shared();
    const auto commandBuffer = helper.commandQueue()->commandBuffer();
    precondition(commandBuffer != nullptr, "No command buffer");
    computeAll(commandBuffer);
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    if (commandBuffer->status() == MTLCommandBufferStatus::error) {
        throw MetalHelper::CommandBufferError(
            commandBuffer->error().value_or("Compositing failed"));
    }
    // Opaque, as flattened over white, its rows are the picture as they are.
    if (auto bitmap = opaqueTextureBitmap(*texture_)) {
        return bitmap;
    }
    return graphBitmap(texture_);
}

std::function<std::shared_ptr<const MTLTextureSnapshot>()> RenderedCanvas::takeLater() {
    MetalHelper& helper = *MetalHelper::shared();
    const auto commandBuffer = helper.commandQueue()->commandBuffer();
    precondition(commandBuffer != nullptr, "No command buffer");
    computeAll(commandBuffer);
    // Written on the timeline, read once the buffer has completed.
    auto taken = std::make_shared<std::shared_ptr<const MTLTextureSnapshot>>();
    commandBuffer->encodeHostCommand("Take the flattened canvas",
                                     [texture = texture_, taken] { *taken = texture->snapshot(); },
                                     {texture_});
    commandBuffer->commit();
    return [commandBuffer, taken] {
        commandBuffer->waitUntilCompleted();
        if (commandBuffer->status() == MTLCommandBufferStatus::error) {
            throw MetalHelper::CommandBufferError(
                commandBuffer->error().value_or("Compositing failed"));
        }
        // Let go once read: every row an edit writes while a snapshot lives is copied.
        std::shared_ptr<const MTLTextureSnapshot> held = std::exchange(*taken, nullptr);
        precondition(held != nullptr, "The flattened canvas read twice");
        return held;
    };
}

std::function<std::shared_ptr<NSBitmapImageRep>()> RenderedCanvas::bitmapLater() {
    return [taken = takeLater()] { return bitmapOf(*taken()); };
}

std::function<std::shared_ptr<CanvasPreviews>()> RenderedCanvas::previewsLater() {
    return [taken = takeLater()] {
        const auto pixels = taken();
        if (auto previews = CanvasPreviews::makeStandardPreviews(*pixels)) {
            return previews;
        }
        return CanvasPreviews::makeStandardPreviews(bitmapOf(*pixels));
    };
}

} // namespace velmora
