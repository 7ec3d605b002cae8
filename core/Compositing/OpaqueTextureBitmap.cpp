#include "Compositing/OpaqueTextureBitmap.hpp"

#include "graphics/ColorManagement.hpp"
#include "graphics/NSColorSpace.hpp"
#include "graphics/ParallelFor.hpp"

#include <atomic>
#include <cstring>
#include <functional>

namespace velmora {

namespace {

// Fixed bands, so that the work does not depend on the number of threads.
constexpr int64_t bandRows = 64;

bool allOpaque(const uint8_t* row, int64_t width) {
    uint8_t alpha = 0xFF;
    for (int64_t x = 0; x < width; ++x) {
        alpha &= row[4 * x + 3];
    }
    return alpha == 0xFF;
}

// The bitmap of `height` rows of `width` pixels whose band of rows [y0, y1)
// `readBand` hands to `take` row by row; none when a pixel is not opaque.
std::shared_ptr<NSBitmapImageRep> opaqueBitmap(
    int64_t width, int64_t height,
    const std::function<void(int64_t y0, int64_t y1,
                             const std::function<void(int64_t, const uint8_t*)>& take)>& readBand) {
    auto bitmap = NSBitmapImageRep::makeRGBA8(
        width, height, NSColorSpace::withCGColorSpace(ColorManagement::workingColorSpace()));
    if (!bitmap) {
        return nullptr;
    }
    const int64_t rowBytes = width * 4;
    const int64_t bands = (height + bandRows - 1) / bandRows;
    std::atomic<bool> opaque = true;
    parallelFor(size_t(bands), [&](size_t b) {
        const auto band = int64_t(b);
        const int64_t end = std::min(height, (band + 1) * bandRows);
        readBand(band * bandRows, end, [&](int64_t y, const uint8_t* from) {
            if (!opaque.load(std::memory_order_relaxed)) {
                return;
            }
            if (!allOpaque(from, width)) {
                opaque.store(false, std::memory_order_relaxed);
                return;
            }
            // Texture row 0 is the picture's bottom; the bitmap's is its top.
            std::memcpy(bitmap->bitmapData() + (height - 1 - y) * bitmap->bytesPerRow(), from,
                        size_t(rowBytes));
        });
    });
    return opaque ? bitmap : nullptr;
}

} // namespace

std::shared_ptr<NSBitmapImageRep> opaqueTextureBitmap(MTLTexture& texture) {
    if (texture.pixelFormat() != MTLPixelFormat::rgba8Unorm || texture.width() <= 0 ||
        texture.height() <= 0) {
        return nullptr;
    }
    const MTLTextureContents source = texture.contentsForReading();
    return opaqueBitmap(source.width, source.height, [&](int64_t y0, int64_t y1, const auto& take) {
        for (int64_t y = y0; y < y1; ++y) {
            take(y, source.row(y));
        }
    });
}

std::shared_ptr<NSBitmapImageRep> opaqueTextureBitmap(const MTLTextureSnapshot& snapshot) {
    if (snapshot.pixelFormat() != MTLPixelFormat::rgba8Unorm || snapshot.width() <= 0 ||
        snapshot.height() <= 0) {
        return nullptr;
    }
    return opaqueBitmap(
        snapshot.width(), snapshot.height(),
        [&](int64_t y0, int64_t y1, const auto& take) { snapshot.readRows(y0, y1, take); });
}

} // namespace velmora
