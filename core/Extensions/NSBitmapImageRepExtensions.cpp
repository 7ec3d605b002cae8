// How pixels are laid over white, whole rows skipped when they are opaque.
#include "Extensions/NSBitmapImageRepExtensions.hpp"

#include "foundation/FatalError.hpp"
#include "graphics/ParallelFor.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace velmora {

namespace {

// Rows per parallel task. For example, 1000 rows give 16 blocks, and the last block holds 40 rows.
constexpr std::int64_t rowsPerBlock = 64;

// A 4-byte memcpy into a uint32_t puts byte 3, the alpha, in bits 24–31 only on little-endian
// machines.
static_assert(std::endian::native == std::endian::little, "alpha is a pixel word's top byte");

// Whole pixels at a time, so that the loop vectorises.
bool isOpaque(const std::uint8_t* pixels, std::int64_t count) {
    // ANDing every pixel keeps the top byte 0xFF only if every alpha is 255. A count of zero
    // counts as opaque.
    std::uint32_t all = 0xFFFFFFFFu;
    for (std::int64_t x = 0; x < count; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, pixels + x * 4, 4);
        all &= pixel;
    }
    return (all >> 24) == 0xFFu;
}

bool isStraightRGBA8(const NSBitmapImageRep& bitmap) {
    return bitmap.pixelLayout() == PixelLayout::rgba8 && !bitmap.isAlphaPremultiplied();
}

} // namespace

void layOverWhite(std::uint8_t* pixels, std::int64_t count) {
    if (isOpaque(pixels, count)) {
        return;
    }
    for (std::int64_t x = 0; x < count; ++x) {
        std::uint8_t* p = pixels + x * 4;
        const std::uint8_t alpha = p[3];
        // Opaque pixels are skipped, and overWhite(v, 255) would return v anyway.
        if (alpha != 255) {
            p[0] = overWhite(p[0], alpha);
            p[1] = overWhite(p[1], alpha);
            p[2] = overWhite(p[2], alpha);
            p[3] = 255;
        }
    }
}

std::shared_ptr<NSBitmapImageRep> laidOverWhite(const NSBitmapImageRep& bitmap) {
    // Other layouts return null just as opaque pictures do, so a caller cannot tell the two cases
    // apart.
    if (!isStraightRGBA8(bitmap)) {
        return nullptr;
    }
    const std::int64_t width = bitmap.pixelsWide(), height = bitmap.pixelsHigh();
    const std::size_t blocks = std::size_t((height + rowsPerBlock - 1) / rowsPerBlock);
    // Relaxed ordering is enough because this flag only lets blocks stop early. Its final value is
    // read after parallelFor returns.
    std::atomic<bool> opaque = true;
    parallelFor(blocks, [&](std::size_t block) {
        const std::int64_t end = std::min(height, std::int64_t(block + 1) * rowsPerBlock);
        for (std::int64_t y = std::int64_t(block) * rowsPerBlock;
             y < end && opaque.load(std::memory_order_relaxed); ++y) {
            if (!isOpaque(bitmap.row(y), width)) {
                opaque.store(false, std::memory_order_relaxed);
            }
        }
    });
    if (opaque.load()) {
        return nullptr;
    }
    auto laid = NSBitmapImageRep::makeRGBA8(width, height, bitmap.colorSpace());
    precondition(laid != nullptr, "No bitmap for a picture laid over white");
    laid->setSize(bitmap.size());
    // Each block writes only its own rows of the copy, so blocks share no output.
    parallelFor(blocks, [&](std::size_t block) {
        const std::int64_t end = std::min(height, std::int64_t(block + 1) * rowsPerBlock);
        for (std::int64_t y = std::int64_t(block) * rowsPerBlock; y < end; ++y) {
            // Only width × 4 bytes are copied per row, so any row padding in the source is not
            // carried over.
            std::memcpy(laid->row(y), bitmap.row(y), std::size_t(width) * 4);
            layOverWhite(laid->row(y), width);
        }
    });
    return laid;
}

} // namespace velmora
