/*
 * Makes, picks, writes and reads the flat preview pictures of a canvas, as bitmaps keyed by their
 * pixel size. One path keeps a given bitmap and scales copies of it into the standard squares. The
 * other streams a texture snapshot band by band into a full-size JPEG, kept in encodedPreviews,
 * and into a box-averaged copy from which the square copies are scaled. bestPreview chooses or
 * scales a stored bitmap for a requested size, and one image context built on first use does all
 * scaling and the fallback JPEG rendering. Encoding writes every bitmap as JPEG followed by the
 * pre-encoded bytes; decoding reads each JPEG header before its pixels.
 */
#include "Canvas/CanvasPreviews.hpp"

#include "Canvas/CanvasSize.hpp"
#include "Extensions/NSBitmapImageRepExtensions.hpp"
#include "graphics/ColorManagement.hpp"
#include "graphics/ImageCodecs.hpp"
#include "graphics/NSColorSpace.hpp"
#include "graphics/ParallelFor.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {

constexpr std::string_view kPreviewsKey = "previews";
// Sides of the squares the standard previews fit. The last is also taken as the largest when the
// box-reduction factor is chosen.
constexpr CGFloat standardSides[] = {64, 256};

// Whole pixels for a scaled side: a product that misses a whole number by a
// rounding error counts as that number, and the target is never exceeded.
int64_t scaledSide(CGFloat side, CGFloat scale, CGFloat target) {
    // Worked example: a 3000 x 2000 bitmap fitted to 256 has scale 256/3000. The width gives 256.0
    // within the tolerance and stays 256; the height gives 170.67 and is raised to 171.
    const CGFloat exact = side * scale;
    const CGFloat nearest = std::round(exact);
    // Anything not within 1e-6 of a whole number is rounded up, so 170.01 becomes 171 rather than
    // 170.
    const CGFloat whole = std::abs(exact - nearest) < 1e-6 ? nearest : std::ceil(exact);
    // The clamp keeps at least one pixel and at most the target. The 1e-6 lets a target computed
    // as 255.9999999 still count as 256.
    return std::max<int64_t>(1, std::min<int64_t>(int64_t(whole), int64_t(target + 1e-6)));
}

// Keys sorted by width alone, narrowest first. Keys of equal width keep the map's iteration order,
// which an unordered map does not fix.
std::vector<CGSize> keysByWidth(const CanvasPreviews::Previews& previews) {
    std::vector<CGSize> keys;
    keys.reserve(previews.size());
    for (const auto& entry : previews) {
        keys.push_back(entry.first);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const CGSize& a, const CGSize& b) { return a.width < b.width; });
    return keys;
}

bool fits(const CGSize& size, const CGSize& target) {
    return size.width <= target.width && size.height <= target.height;
}

// Interleaved 8-bit RGBA with every alpha at 255: the image graph's round trip
// gives such pixels back unchanged, so a canvas-sized preview is encoded as it
// is instead of being rendered into a second copy first.
bool isOpaqueRGBA8(const NSBitmapImageRep& bitmap) {
    // Any other layout (not 8-bit, not four samples, planar, alpha first or no alpha) takes the
    // slower routes in encode.
    if (bitmap.bitsPerSample() != 8 || bitmap.samplesPerPixel() != 4 || !bitmap.hasAlpha() ||
        bitmap.isPlanar() || contains(bitmap.bitmapFormat(), NSBitmapFormat::alphaFirst)) {
        return false;
    }
    std::atomic<bool> opaque = true;
    // Rows are checked in parallel blocks of 64. For example, 130 rows give (130 + 63) / 64 = 3
    // blocks, the last holding rows 128 and 129. A bitmap with no rows has no blocks and counts as
    // opaque.
    parallelFor(size_t((bitmap.pixelsHigh() + 63) / 64), [&](size_t block) {
        const int64_t end = std::min(bitmap.pixelsHigh(), int64_t(block + 1) * 64);
        // A block stops before its next row once any block has found a translucent pixel. The flag
        // only ever goes from true to false, so relaxed loads are enough for this early stop.
        for (int64_t y = int64_t(block) * 64; opaque.load(std::memory_order_relaxed) && y < end;
             ++y) {
            const uint8_t* row = bitmap.row(y);
            bool all = true;
            for (int64_t x = 0; x < bitmap.pixelsWide(); ++x) {
                all &= row[4 * x + 3] == 255;
            }
            if (!all) {
                opaque.store(false, std::memory_order_relaxed);
            }
        }
    });
    return opaque.load();
}

// Encodes through the codec at the quality given. A codec error becomes none, which encode turns
// into a fatal error.
std::optional<std::vector<uint8_t>> directJpeg(const NSBitmapImageRep& bitmap,
                                               const CIImageRepresentationOptions& options) {
    ImageEncodingProperties properties;
    properties.compressionFactor = options.lossyCompressionQuality;
    try {
        return ImageCodecs::encode(bitmap, NSBitmapImageFileType::jpeg, properties);
    } catch (const ImageCodecError&) {
        return std::nullopt;
    }
}

// True when the bitmap does not already fit the square, so a copy would be smaller. A 200 x 50
// canvas gets a 64 copy but no 256 copy.
bool scaledForSide(const CGSize& size, CGFloat side) {
    return side < size.width || side < size.height;
}

// The pixels of a size scaled to fit a square of `side`.
std::pair<int64_t, int64_t> fitted(const CGSize& size, CGFloat side) {
    // The smaller ratio makes the longer side meet the square. For example, 8000 x 6000 fitted to
    // 256 has scale 0.032 and gives 256 x 192.
    const CGFloat scale = std::min(side / size.width, side / size.height);
    return {scaledSide(size.width, scale, side), scaledSide(size.height, scale, side)};
}

// Means of `factor` × `factor` boxes of opaque rows given in bands, top row
// first, from several threads: sums kept per box, each band's added under a
// lock. Boxes at the right and bottom edges average what they hold.
class BoxReduction {
public:
    // Three 32-bit sums are kept per box, one per colour channel. For example, 5000 columns with
    // factor 9 make 556 box columns, the last holding 5 pixels.
    BoxReduction(int64_t width, int64_t height, int64_t factor)
        : width_(width), height_(height), factor_(factor), columns_((width + factor - 1) / factor),
          rows_((height + factor - 1) / factor), sums_(std::size_t(columns_ * rows_ * 3)) {}

    void add(int64_t first, int64_t end, const uint8_t* rgba) {
        // The band covers rows first to end, end excluded, with `rgba` pointing at row first; top
        // and bottom are the box rows it touches. A band from 10 to 20 with factor 4 touches box
        // rows 2 to 4.
        const int64_t top = first / factor_, bottom = (end - 1) / factor_ + 1;
        // Summing into a private buffer keeps the lock to the final merge. Bands need not start on
        // a box boundary, so two bands can add into the same box row.
        std::vector<uint32_t> band(std::size_t((bottom - top) * columns_ * 3));
        for (int64_t y = first; y < end; ++y) {
            const uint8_t* row = rgba + (y - first) * width_ * 4;
            uint32_t* sums = band.data() + (y / factor_ - top) * columns_ * 3;
            for (int64_t x = 0; x < width_; ++x) {
                uint32_t* sum = sums + (x / factor_) * 3;
                sum[0] += row[4 * x];
                sum[1] += row[4 * x + 1];
                sum[2] += row[4 * x + 2];
            }
        }
        const std::lock_guard lock(mutex_);
        uint32_t* sums = sums_.data() + top * columns_ * 3;
        for (std::size_t i = 0; i < band.size(); ++i) {
            sums[i] += band[i];
        }
    }

    std::shared_ptr<NSBitmapImageRep> bitmap() const {
        auto result = NSBitmapImageRep::makeRGBA8(
            columns_, rows_, NSColorSpace::withCGColorSpace(ColorManagement::workingColorSpace()));
        if (!result) {
            fatalError("No bitmap for a preview");
        }
        for (int64_t j = 0; j < rows_; ++j) {
            // Edge boxes are partial. With height 10 and factor 4, the last box row holds 2 rows,
            // and the divisor below counts only the pixels present.
            const int64_t high = std::min(factor_, height_ - j * factor_);
            uint8_t* row = result->row(j);
            for (int64_t i = 0; i < columns_; ++i) {
                const auto count = uint32_t(high * std::min(factor_, width_ - i * factor_));
                const uint32_t* sum = sums_.data() + (j * columns_ + i) * 3;
                for (int c = 0; c < 3; ++c) {
                    // Adding half the count rounds the mean to nearest: a sum of 5 over a count of
                    // 2 gives 3.
                    row[4 * i + c] = uint8_t((sum[c] + count / 2) / count);
                }
                // Alpha is set opaque; the one caller feeds rows already laid over white.
                row[4 * i + 3] = 255;
            }
        }
        return result;
    }

private:
    int64_t width_, height_, factor_, columns_, rows_;
    std::mutex mutex_;
    std::vector<uint32_t> sums_;
};

} // namespace

std::size_t CanvasPreviews::standardCount(const CGSize& size) {
    // Each scaled copy's longer side is the square's, shorter than the bitmap's:
    // no two share a size.
    return 1 + std::size_t(std::count_if(std::begin(standardSides), std::end(standardSides),
                                         [&](CGFloat side) { return scaledForSide(size, side); }));
}

std::shared_ptr<CanvasPreviews>
CanvasPreviews::makeStandardPreviews(const std::shared_ptr<NSBitmapImageRep>& bitmap) {
    auto result = std::make_shared<CanvasPreviews>();
    // The bitmap goes in under its own size. A scaled copy of that same size would replace it,
    // which scaledForSide rules out.
    result->previews[bitmap->size()] = bitmap;
    for (const CGFloat side : standardSides) {
        const CGSize size = bitmap->size();
        if (scaledForSide(size, side)) {
            // scaled never enlarges, and the copy is stored under the size it actually came out
            // as.
            auto preview = result->scaled(bitmap, {side, side});
            result->previews[preview->size()] = std::move(preview);
        }
    }
    return result;
}

std::shared_ptr<CanvasPreviews>
CanvasPreviews::makeStandardPreviews(const MTLTextureSnapshot& canvas) {
    const int64_t width = canvas.width(), height = canvas.height();
    // Anything but 8-bit RGBA, or a snapshot with no pixels, gives no previews at all.
    if (canvas.pixelFormat() != MTLPixelFormat::rgba8Unorm || width <= 0 || height <= 0) {
        return nullptr;
    }
    const CGSize size{CGFloat(width), CGFloat(height)};
    // Twice the largest square's side at least, so that its scaling still averages.
    BoxReduction reduced(
        width, height,
        std::max<int64_t>(1, std::max(width, height) / int64_t(2 * standardSides[1])));
    auto result = std::make_shared<CanvasPreviews>();
    // No alpha in JPEG: the canvas as it is shown, over white.
    auto jpeg = ImageCodecs::encodeJpeg(
        width, height,
        [&](int64_t first, int64_t end, uint8_t* rgba) {
            // Texture row 0 is the picture's bottom.
            canvas.readRows(height - end, height - first, [&](int64_t y, const uint8_t* row) {
                uint8_t* to = rgba + (height - 1 - y - first) * width * 4;
                std::memcpy(to, row, std::size_t(width) * 4);
                layOverWhite(to, width);
            });
            // Rows are let go of as soon as they are read, before the reduction, which works on
            // the band already laid over white.
            canvas.letGo(height - end, height - first);
            reduced.add(first, end, rgba);
        },
        1.0);
    // The full-size preview exists only as JPEG bytes. previews holds just the smaller copies, so
    // bestPreview on this object never sees the canvas-sized one.
    result->encodedPreviews.emplace_back(std::move(jpeg));
    const auto copy = reduced.bitmap();
    for (const CGFloat side : standardSides) {
        if (scaledForSide(size, side)) {
            const auto [w, h] = fitted(size, side);
            // The box copy is resized to the fitted size that scaled would give the bitmap path,
            // so both paths produce the same pixel sizes for a canvas.
            auto preview = result->resized(copy, w, h);
            result->previews[preview->size()] = std::move(preview);
        }
    }
    return result;
}

std::shared_ptr<NSBitmapImageRep> CanvasPreviews::bestPreview() const {
    if (previews.empty()) {
        return nullptr;
    }
    return previews.at(keysByWidth(previews).back());
}

std::shared_ptr<NSBitmapImageRep> CanvasPreviews::bestPreview(const CGSize& size) {
    if (previews.empty()) {
        return nullptr;
    }
    const std::vector<CGSize> keys = keysByWidth(previews);
    // Walks from the widest down, so the first preview that fits is the widest that fits.
    for (std::size_t i = keys.size(); i-- > 0;) {
        const auto& preview = previews.at(keys[i]);
        const CGSize own = preview->size();
        if (!fits(own, size)) {
            continue;
        }
        // Returned as is when it already meets the request on one side or nothing wider exists.
        // Otherwise the next wider one, larger on at least one side, is scaled down.
        if (own.width == size.width || own.height == size.height || i + 1 == keys.size()) {
            return preview;
        }
        // For example, with 256 x 192 and 1024 x 768 stored and a request of 300 x 300, the 1024
        // copy is scaled to 300 x 225. This copy is not stored.
        return scaled(previews.at(keys[i + 1]), size);
    }
    // Nothing fits, so the widest is scaled down and kept under its new size, where a later
    // request for the same size finds it among those that fit.
    auto preview = scaled(previews.at(keys.back()), size);
    previews[preview->size()] = preview;
    return preview;
}

std::shared_ptr<NSBitmapImageRep> CanvasPreviews::scaled(const NSBitmapImageRepRef& bitmap,
                                                         const CGSize& size) {
    const CGFloat width = CGFloat(bitmap->pixelsWide()), height = CGFloat(bitmap->pixelsHigh());
    const CGFloat scale = std::min(size.width / width, size.height / height);
    // A bitmap already within the size is still rendered anew at its own size and never enlarged.
    if (scale >= 1) {
        return resized(bitmap, bitmap->pixelsWide(), bitmap->pixelsHigh());
    }
    return resized(bitmap, scaledSide(width, scale, size.width),
                   scaledSide(height, scale, size.height));
}

std::shared_ptr<NSBitmapImageRep> CanvasPreviews::resized(const NSBitmapImageRepRef& bitmap,
                                                          int64_t width, int64_t height) {
    auto image = CIImage::withBitmap(bitmap);
    if (!image) {
        fatalError("A preview gives no image");
    }
    const CGRect extent = image->extent();
    // Scaled separately in each direction, so the render is exactly width x height even where
    // whole pixels shift the aspect ratio slightly.
    if (CGFloat(width) != extent.size.width || CGFloat(height) != extent.size.height) {
        *image =
            image->transformed(CGAffineTransform::makeScale(CGFloat(width) / extent.size.width,
                                                            CGFloat(height) / extent.size.height),
                               true);
    }
    auto result = context().createBitmap(*image, {{0, 0}, {CGFloat(width), CGFloat(height)}});
    if (!result) {
        fatalError("A preview cannot be rendered");
    }
    return result;
}

const CIContext& CanvasPreviews::context() const {
    // Built once on first use and then shared by every resize and by encode's fallback. Its output
    // is unpremultiplied and in the working space.
    if (!context_) {
        CIContextOptions options;
        options.outputPremultiplied = false;
        options.workingColorSpace = ColorManagement::workingColorSpace();
        options.outputColorSpace = ColorManagement::workingColorSpace();
        context_.emplace(options);
    }
    return *context_;
}

void CanvasPreviews::encode(Encoder& encoder) const {
    std::vector<SharedBytes> jpegs; // handed to the archive without a copy
    jpegs.reserve(previews.size());
    for (const auto& [size, preview] : previews) {
        const auto image = CIImage::withBitmap(preview);
        if (!image) {
            fatalError("A preview gives no image");
        }
        const NSColorSpaceRef& space = preview->colorSpace();
        if (!space || !space->cgColorSpace()) {
            fatalError("A preview has no colour space");
        }
        CIImageRepresentationOptions options;
        options.lossyCompressionQuality = 1.0;
        std::optional<std::vector<uint8_t>> jpeg;
        // Three routes, cheapest first. Opaque 8-bit RGBA is encoded as it is; otherwise a copy
        // laid over white is encoded. Only when that copy is none does the image context render
        // the JPEG in the preview's own colour space.
        if (isOpaqueRGBA8(*preview)) {
            jpeg = directJpeg(*preview, options);
        } else if (const auto laid = laidOverWhite(*preview)) {
            // No alpha in JPEG: the canvas as it is shown, over white.
            jpeg = directJpeg(*laid, options);
        } else {
            jpeg = context().jpegRepresentation(*image, space->cgColorSpace(), options);
        }
        if (!jpeg) {
            fatalError("A preview cannot be written as JPEG");
        }
        jpegs.emplace_back(std::move(*jpeg));
    }
    // Pre-encoded JPEGs follow the rendered ones. decode puts both kinds back into previews, keyed
    // by size.
    jpegs.insert(jpegs.end(), encodedPreviews.begin(), encodedPreviews.end());
    KeyedEncodingContainer container = encoder.container();
    container.encode(jpegs, kPreviewsKey);
}

std::shared_ptr<CanvasPreviews> CanvasPreviews::decode(Decoder& decoder) {
    const KeyedDecodingContainer container = decoder.container();
    const auto jpegs = container.decode<std::vector<std::vector<uint8_t>>>(kPreviewsKey);
    auto result = std::make_shared<CanvasPreviews>();
    for (const auto& data : jpegs) {
        // The header tells the size: nothing larger than a canvas is decoded.
        ImageInfo info;
        try {
            info = ImageCodecs::readInfo(data);
        } catch (const ImageCodecError& error) {
            throw container.dataCorruptedError(
                kPreviewsKey, std::string("A preview is no readable image: ") + error.what());
        }
        if (!isAcceptableCanvasSize({info.pixelsWide, info.pixelsHigh, 1})) {
            throw container.dataCorruptedError(kPreviewsKey,
                                               "A preview is larger than any canvas.");
        }
        auto preview = NSBitmapImageRep::imageRepWithData(data);
        if (!preview) {
            throw container.dataCorruptedError(kPreviewsKey, "A preview is no readable image.");
        }
        // When two stored JPEGs decode to the same size, only the later one is kept.
        result->previews[preview->size()] = std::move(preview);
    }
    return result;
}

} // namespace velmora
