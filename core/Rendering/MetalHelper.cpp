/*
 * Holds the GPU state for one process: the default device, one command queue, the "fill" compute
 * pipeline, a pool of named transfer textures and an image context built on first use. Most
 * operations only encode work into a command buffer the caller passes in. execute, makeBitmap and
 * makeTexture(bitmap) instead get their own buffer from newCommandBuffer and block in
 * commitAndWait, which turns a failed buffer into CommandBufferError. Pixels reach textures by
 * blit copies, MPS conversions (colour space or pixel format), the fill kernel, Core Image
 * rendering or a CPU replaceRegion. Render regions where the image has nothing are cleared with
 * the fill kernel instead of being drawn.
 */
#include "Rendering/MetalHelper.hpp"

#include "MetalExtensions/MTLCommandBufferExtensions.hpp"
#include "MetalExtensions/MTLPixelFormatExtensions.hpp"
#include "MetalExtensions/MTLRegionExtensions.hpp"
#include "MetalExtensions/MTLTextureExtensions.hpp"
#include "MetalExtensions/ShaderValueConversions.hpp"
#include "foundation/FatalError.hpp"
#include "gpu/MPSImageConversion.hpp"
#include "gpu/MTKTextureLoader.hpp"
#include "gpu/MTLError.hpp"
#include "graphics/ColorManagement.hpp"
#include "imaging/ImagingGeometry.hpp"

#include <array>

namespace velmora {

const std::shared_ptr<MetalHelper>& MetalHelper::shared() {
    // The shared_ptr is heap-allocated and never deleted, so the instance is not destroyed during
    // static destruction at exit. The function-local static is initialised exactly once, even when
    // the first calls are concurrent.
    static const auto* instance = new std::shared_ptr<MetalHelper>(std::make_shared<MetalHelper>());
    return *instance;
}

// Each step depends on the one before: the queue and library come from the device, and the
// pipeline comes from the library's "fill" function. Any missing piece stops the program, so a
// constructed helper always has all three.
MetalHelper::MetalHelper() {
    device_ = MTLCreateSystemDefaultDevice();
    precondition(device_ != nullptr);
    commandQueue_ = device_->newCommandQueue();
    precondition(commandQueue_ != nullptr);
    const auto library = device_->newDefaultLibrary();
    if (library == nullptr) {
        fatalError("The shader library cannot be loaded");
    }
    auto function = library->newFunction("fill");
    precondition(function != nullptr);
    // A pipeline that fails to compile surfaces as MTLError, and its message becomes the fatal
    // error text.
    try {
        fillComputePipeline_ = device_->newComputePipelineState(std::move(function));
    } catch (const MTLError& e) {
        fatalError(e.what());
    }
}

std::shared_ptr<MTLCommandBuffer> MetalHelper::newCommandBuffer() {
    auto commandBuffer = commandQueue_->commandBuffer();
    precondition(commandBuffer != nullptr);
    return commandBuffer;
}

// Blocks the calling thread until the GPU has finished. Only the error status throws, with the
// buffer's own message, or a generic one when it has none.
void MetalHelper::commitAndWait(MTLCommandBuffer& commandBuffer) {
    commandBuffer.commit();
    commandBuffer.waitUntilCompleted();
    if (commandBuffer.status() == MTLCommandBufferStatus::error) {
        throw CommandBufferError(commandBuffer.error().value_or("Command buffer failed"));
    }
}

// The buffer is committed only after body returns. If body throws, the exception propagates and
// the buffer is never committed.
void MetalHelper::execute(
    const std::function<void(MetalHelper&, const std::shared_ptr<MTLCommandBuffer>&)>& body) {
    const auto commandBuffer = newCommandBuffer();
    body(*this, commandBuffer);
    commitAndWait(*commandBuffer);
}

void MetalHelper::fill(const std::shared_ptr<MTLTexture>& texture, const NSColor& color,
                       const MTLRegion& region,
                       const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // The kernel receives working-space components, so two colours that look alike but are defined
    // in different spaces end up with the same floats.
    const auto working = color.colorUsingColorSpace(ColorManagement::workingNSColorSpace());
    precondition(working != nullptr);
    const std::array<float, 4> components{static_cast<float>(working->redComponent()),
                                          static_cast<float>(working->greenComponent()),
                                          static_cast<float>(working->blueComponent()),
                                          static_cast<float>(working->alphaComponent())};
    // Example: a region at (90, 0) of size 20×10 on a 100×100 texture clips to (90, 0) of size
    // 10×10. A region entirely outside the texture yields no intersection.
    const auto clipped = intersection(region, MTLRegion{MTLOriginZero, size(*texture)});
    if (!clipped) {
        fatalError("Internal inconcistency");
    }
    const auto origin = simd2UInt32(clipped->origin);
    const auto extent = simd2UInt32(clipped->size);
    // Buffer indices 1, 2 and 3 and texture index 0 must match the argument indices of the "fill"
    // kernel. The grid is sized from the whole texture, so origin and extent are the only way the
    // kernel can tell which pixels to write.
    compute(*commandBuffer, "Fill texture with color", [&](MTLComputeCommandEncoder& encoder) {
        encoder.setComputePipelineState(fillComputePipeline_);
        encoder.setTexture(texture, 0);
        encoder.setBytes(components.data(), sizeof(components), 1);
        encoder.setBytes(&origin, sizeof(origin), 2);
        encoder.setBytes(&extent, sizeof(extent), 3);
        dispatchThreadgroupsForWorkingOn(encoder, *texture);
    });
}

// The managed-storage check is needed because only a managed texture has a CPU copy that
// synchronizeResource can refresh.
std::shared_ptr<NSBitmapImageRep>
MetalHelper::makeBitmap(const std::shared_ptr<MTLTexture>& texture) {
    if (texture->storageMode() != MTLStorageMode::managed) {
        fatalError("Cannot download data for non-managed texture");
    }
    if (texture->pixelFormat() != MTLPixelFormat::rgba8Unorm) {
        fatalError("Unsupported pixel format: " + std::string(description(texture->pixelFormat())) +
                   ". Only rgba8Unorm is supported.");
    }
    const auto commandBuffer = newCommandBuffer();
    blit(*commandBuffer, std::nullopt,
         [&](MTLBlitCommandEncoder& encoder) { encoder.synchronizeResource(texture); });
    // getBytes reads the CPU copy, so the synchronize blit must have completed first; otherwise
    // the bytes read may be stale.
    commitAndWait(*commandBuffer);
    // Tagged with the working space the texture is in, so pasting it back keeps its colours.
    auto bitmap = NSBitmapImageRep::makeRGBA8(texture->width(), texture->height(),
                                              ColorManagement::workingNSColorSpace());
    precondition(bitmap != nullptr);
    // getBytes writes rows at a stride of width × 4, the size of an rgba8Unorm pixel. For example,
    // a width of 300 needs exactly 1200 bytes per row.
    precondition(bitmap->bytesPerRow() == texture->width() * 4);
    texture->getBytes(bitmap->bitmapData(), bitmap->bytesPerRow(),
                      MTLRegion{MTLOriginZero, {texture->width(), texture->height(), 1}}, 0);
    return bitmap;
}

std::shared_ptr<MTLTexture> MetalHelper::makeTexture(const MTLSize& size, MTLTextureUsage usage,
                                                     MTLStorageMode storageMode,
                                                     MTLPixelFormat format,
                                                     const std::optional<std::string>& label) {
    // Only width and height are used; size.depth is ignored.
    auto descriptor = MTLTextureDescriptor::texture2DDescriptor(format, size.width, size.height);
    descriptor.usage = usage;
    descriptor.storageMode = storageMode;
    auto texture = device_->newTexture(descriptor);
    precondition(texture != nullptr);
    if (label) {
        texture->setLabel(*label);
    }
    return texture;
}

std::shared_ptr<MTLTexture> MetalHelper::makeTexture(const NSBitmapImageRep& bitmap,
                                                     const CGColorSpaceRef& colorspace) {
    // Private storage is not readable by the CPU, so the pixels arrive through the GPU conversion
    // in paste. The wait makes sure they are there before the texture is returned.
    auto texture = makeTexture(bitmap.pixelSize(), MTLTextureUsage::shaderReadWrite,
                               MTLStorageMode::private_, MTLPixelFormat::rgba8Unorm, std::nullopt);
    const auto commandBuffer = newCommandBuffer();
    paste(bitmap, texture, colorspace, commandBuffer);
    commitAndWait(*commandBuffer);
    return texture;
}

std::shared_ptr<MTLTexture>
MetalHelper::transferTexture(const std::string& name, const MTLSize& size, MTLPixelFormat format) {
    // Managed storage lets the CPU read these textures back, as makeBitmap requires.
    return pool_.texture(name, size, MTLTextureUsage::shaderReadWrite, MTLStorageMode::managed,
                         format);
}

void MetalHelper::paste(const std::shared_ptr<MTLTexture>& source,
                        const std::optional<MTLRegion>& subrect, const MTLOrigin& origin,
                        const std::shared_ptr<MTLTexture>& destination,
                        const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // When no subrect is given, the whole source is copied with its corner at `origin`. The copy
    // uses slice 0 and mip level 0 on both sides.
    const MTLRegion region = subrect.value_or(MTLRegion{MTLOriginZero, size(*source)});
    blit(*commandBuffer, std::nullopt, [&](MTLBlitCommandEncoder& encoder) {
        encodePaste(source, region, destination, origin, encoder);
    });
}

void MetalHelper::encodePaste(const std::shared_ptr<MTLTexture>& source, const MTLRegion& subrect,
                              const std::shared_ptr<MTLTexture>& destination,
                              const MTLOrigin& origin, MTLBlitCommandEncoder& encoder) {
    // The label is for GPU debugging, for example "Paste 'texture' subrect … to 'another texture'"
    // when neither texture has a label.
    encoder.setLabel("Paste '" + source->label().value_or("texture") + "' subrect " +
                     description(subrect) + " to '" +
                     destination->label().value_or("another texture") + "'");
    encoder.copyFromTexture(source, 0, 0, subrect.origin, subrect.size, destination, 0, 0, origin);
}

void MetalHelper::paste(const NSBitmapImageRep& bitmap,
                        const std::shared_ptr<MTLTexture>& destination,
                        const CGColorSpaceRef& destinationColorSpace,
                        const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    precondition(bitmap.pixelsWide() == destination->width() &&
                 bitmap.pixelsHigh() == destination->height());
    const MTKTextureLoader loader(device_);
    MTKTextureLoaderOptions options;
    // With srgb off, the loader does not treat the bytes as sRGB-encoded, which leaves all colour
    // handling to the conversion below. The bottom-left origin puts the bitmap's bottom row in
    // texture row 0.
    options.srgb = false;
    options.origin = MTKTextureLoaderOrigin::bottomLeft;
    const auto source = loader.newTexture(bitmap, options);
    precondition(bitmap.colorSpace() != nullptr && bitmap.colorSpace()->cgColorSpace() != nullptr &&
                 destinationColorSpace != nullptr);
    // Both sides use straight alpha, so the conversion from the bitmap's colour space into
    // destinationColorSpace acts on unpremultiplied colour values.
    MPSImageConversion conversion(
        device_, MPSAlphaType::nonPremultiplied, MPSAlphaType::nonPremultiplied, std::nullopt,
        CGColorConversionInfoCreate(bitmap.colorSpace()->cgColorSpace(), destinationColorSpace));
    conversion.setLabel("Convert input image to " + destinationColorSpace->description());
    conversion.encode(*commandBuffer, source, destination);
}

void MetalHelper::convert(const std::shared_ptr<MTLTexture>& source,
                          const std::optional<MTLRegion>& region,
                          const std::shared_ptr<MTLTexture>& destination,
                          const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // Only the region's size is compared with the whole destination. For example, a region at (10,
    // 10) of size 50×40 needs a 50×40 destination.
    if (source->pixelFormat() == destination->pixelFormat()) {
        fatalError("Calling useless conversion while both texture have same pixel format");
    }
    const MTLRegion sourceRegion = region.value_or(MTLRegion{MTLOriginZero, size(*source)});
    if (sourceRegion.size != size(*destination)) {
        fatalError("Calling conversion with src size " + description(size(*source)) +
                   " different from destination size " + description(size(*destination)));
    }
    MPSImageConversion conversion(device_, MPSAlphaType::nonPremultiplied,
                                  MPSAlphaType::nonPremultiplied, std::nullopt, std::nullopt);
    // The offset moves reading to the region's corner, and the clip rect limits writing to the
    // region's size starting at (0, 0).
    conversion.setOffset(mpsOffset(sourceRegion.origin));
    conversion.setClipRect(MTLRegion{MTLOriginZero, sourceRegion.size});
    conversion.setLabel("Convert pixel format");
    conversion.encode(*commandBuffer, source, destination);
}

void MetalHelper::render(const CIImage& image, const std::shared_ptr<MTLTexture>& destination,
                         const MTLOrigin& origin, const MTLRegion& region,
                         const std::shared_ptr<MTLCommandBuffer>& commandBuffer,
                         const std::string& label) {
    // Push and pop bracket the whole method, so they stay balanced even when nothing is encoded.
    commandBuffer->pushDebugGroup(label);
    // Target is where the region lands in the destination. If it misses the destination entirely,
    // nothing is encoded at all, not even a clear.
    const MTLRegion target{origin, region.size};
    if (const auto clipped = intersection(target, MTLRegion{MTLOriginZero, size(*destination)})) {
        const CGRect fromRect{
            {static_cast<CGFloat>(region.origin.x), static_cast<CGFloat>(region.origin.y)},
            {static_cast<CGFloat>(region.size.width), static_cast<CGFloat>(region.size.height)}};
        // The extent lives where the region does, in the image's space; the
        // destination is clipped separately.
        const auto extent = image.extent();
        // Example: with an image extent of (0, 0, 100, 100) and a region at (200, 200) of size
        // 50×50, the intersection is empty, so the clipped target is cleared instead of keeping
        // its old pixels.
        if (!imaging::isEmpty(extent) &&
            !imaging::isEmpty(imaging::intersection(extent, fromRect))) {
            CIRenderDestination renderDestination(destination, commandBuffer);
            renderDestination.setAlphaMode(CIRenderDestinationAlphaMode::unpremultiplied);
            renderDestination.setColorSpace(ColorManagement::workingColorSpace());
            try {
                // Core Image draws fromRect with its corner at `origin` in the destination. Its
                // errors end the program.
                context().startTask(
                    image, fromRect, renderDestination,
                    {static_cast<CGFloat>(origin.x), static_cast<CGFloat>(origin.y)});
            } catch (const std::exception& e) {
                fatalError(e.what());
            }
        } else {
            fill(destination, *NSColor::clearColor(), *clipped, commandBuffer);
        }
    }
    commandBuffer->popDebugGroup();
}

// Built on first call. Its straight-alpha output in the working space matches the settings of
// every render destination in this file.
const CIContext& MetalHelper::context() {
    if (!context_) {
        CIContextOptions options;
        options.outputPremultiplied = false;
        options.workingColorSpace = ColorManagement::workingColorSpace();
        options.outputColorSpace = ColorManagement::workingColorSpace();
        precondition(MTLCreateSystemDefaultDevice() != nullptr);
        context_.emplace(options);
    }
    return *context_;
}

void MetalHelper::render(const CIImage& image, const std::shared_ptr<MTLTexture>& destination,
                         const std::vector<MTLRegion>& regions,
                         const std::shared_ptr<MTLCommandBuffer>& commandBuffer) {
    // Each region uses the same coordinates in the image and the destination. Regions outside the
    // destination are skipped, regions the image does not cover are cleared, and the rest are
    // gathered for a single Core Image task.
    const auto extent = image.extent();
    std::vector<CGRect> rects;
    for (const MTLRegion& region : regions) {
        const auto clipped = intersection(region, MTLRegion{MTLOriginZero, size(*destination)});
        if (!clipped) {
            continue;
        }
        const CGRect rect{
            {static_cast<CGFloat>(clipped->origin.x), static_cast<CGFloat>(clipped->origin.y)},
            {static_cast<CGFloat>(clipped->size.width),
             static_cast<CGFloat>(clipped->size.height)}};
        if (imaging::isEmpty(extent) || imaging::isEmpty(imaging::intersection(extent, rect))) {
            fill(destination, *NSColor::clearColor(), *clipped, commandBuffer);
        } else {
            rects.push_back(rect);
        }
    }
    // When every region was skipped or cleared, no render destination or task is created.
    if (rects.empty()) {
        return;
    }
    CIRenderDestination renderDestination(destination, commandBuffer);
    renderDestination.setAlphaMode(CIRenderDestinationAlphaMode::unpremultiplied);
    renderDestination.setColorSpace(ColorManagement::workingColorSpace());
    try {
        context().startTask(image, rects, renderDestination);
    } catch (const std::exception& e) {
        fatalError(e.what());
    }
}

void MetalHelper::clearCaches() {
    // Creates the context first if it does not exist yet, only to clear its caches.
    context().clearCaches();
}

void MetalHelper::replaceContents(const std::shared_ptr<MTLTexture>& texture,
                                  const NSBitmapImageRep& bitmap) {
    // Checks run in order: size, non-planar (interleaved) data, bits per sample, then the full
    // layout.
    if (size(*texture) != MTLSize{bitmap.pixelsWide(), bitmap.pixelsHigh(), 1}) {
        fatalError();
    }
    if (bitmap.isPlanar()) {
        fatalError();
    }
    if (bitsPerSample(texture->pixelFormat()) != bitmap.bitsPerSample()) {
        fatalError("Pixel format don't match: " + std::string(description(texture->pixelFormat())) +
                   " vs " + bitmap.description());
    }
    // The copy takes the bitmap's bytes as the texture's pixels: they must have the
    // texture's layout, and the data must hold every row.
    const int64_t bytesPerPixel = texture->contentsForReading().bytesPerPixel;
    // For rgba8Unorm this requires 4 samples with alpha last and straight, 32 bits per pixel (4 ×
    // 8), and 4 bytes per pixel.
    const bool rgbaLayout = bitmap.samplesPerPixel() == 4 && bitmap.hasAlpha() &&
                            !contains(bitmap.bitmapFormat(), NSBitmapFormat::alphaFirst) &&
                            !bitmap.isAlphaPremultiplied() &&
                            bitmap.bitsPerPixel() == bitmap.bitsPerSample() * 4 &&
                            bitmap.bitsPerPixel() / 8 == bytesPerPixel;
    precondition(rgbaLayout, "Bitmap layout does not match the texture: " + bitmap.description());
    // The last row needs only width × bytesPerPixel bytes, not a full stride. For example, width
    // 10, 4 bytes per pixel, 48 bytes per row and height 3 need at least 48 × 2 + 40 = 136 bytes.
    precondition(bitmap.bytesPerRow() >= texture->width() * bytesPerPixel &&
                     static_cast<int64_t>(bitmap.dataSize()) >=
                         bitmap.bytesPerRow() * (texture->height() - 1) +
                             texture->width() * bytesPerPixel,
                 "Bitmap data shorter than its rows");
    // A CPU write of the whole texture at mip level 0, reading the source rows at the bitmap's own
    // stride.
    texture->replaceRegion(MTLRegion{MTLOriginZero, size(*texture)}, 0, bitmap.bitmapData(),
                           bitmap.bytesPerRow());
}

} // namespace velmora
