/*
 * Routes image bytes to per-format codecs and holds the helpers those codecs share. Decoding picks
 * a format from the leading bytes. The codec then fills a bitmap row by row through ImageBuilder,
 * which converts each row from the embedded profile into 8-bit straight RGBA in the working space.
 * Encoding a bitmap uses targetSpace and RowReader to get rows in the RGB space that will be
 * embedded. encodeJpeg, encodeTiff and reencodeTiff instead take a row-filling callback and pass
 * it on as a BandFiller. Every failure throws an ImageCodecError whose kind tells the caller what
 * went wrong.
 */
#include "graphics/ImageCodecs.hpp"

#include "graphics/CodecSupport.hpp"
#include "graphics/ColorManagement.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora {

std::string ImageInfo::formatText() const {
    // The model's text, a space, then the bit depth; for example, bitsPerSample 16 ends the text
    // with "16 bits".
    return std::string(modelText(colorSpaceModel)) + " " + std::to_string(bitsPerSample) + " bits";
}

namespace codec {

void fail(ImageCodecError::Kind kind, const std::string& message) {
    throw ImageCodecError(kind, message);
}

void checkPixelCount(int64_t width, int64_t height, const ImageDecodingLimits& limits) {
    // Zero or negative sizes count as corrupt. They are tested first, so the unsigned casts below
    // never see a negative value.
    if (width < 1 || height < 1) {
        fail(ImageCodecError::Kind::corrupt, "The image has no pixels");
    }
    // Each side is capped at 2^24 before multiplying, so the 64-bit product is at most 2^48 and
    // cannot overflow. For example, 20000 × 20000 passes the side cap, and its 400,000,000 pixels
    // are then checked against maxPixelCount.
    if (width > (int64_t(1) << 24) || height > (int64_t(1) << 24) ||
        uint64_t(width) * uint64_t(height) > limits.maxPixelCount) {
        fail(ImageCodecError::Kind::tooLarge, "The image is too large: " + std::to_string(width) +
                                                  " x " + std::to_string(height) + " pixels");
    }
}

ImageBuilder::ImageBuilder(int64_t width, int64_t height, PixelLayout source,
                           std::span<const uint8_t> icc)
    : width_(width), height_(height), source_(source) {
    // With no profile bytes, profile_ stays empty and putRow passes null as the source space.
    if (!icc.empty()) {
        profile_ = CGColorSpace::withICCData(icc);
    }
    rep_ = NSBitmapImageRep::makeRGBA8(width, height, ColorManagement::workingNSColorSpace());
    // A bitmap that cannot be allocated is reported as tooLarge, not corrupt.
    if (rep_ == nullptr) {
        fail(ImageCodecError::Kind::tooLarge, "The image cannot be held in memory");
    }
}

void ImageBuilder::putRow(int64_t y, const void* sourceRow) {
    // Converts width pixels from the source layout and profile directly into row y of the bitmap;
    // each call writes only its own row.
    convertPixels(profile_.get(), source_, sourceRow, *ColorManagement::workingColorSpace(),
                  PixelLayout::rgba8, rep_->row(y), static_cast<size_t>(width_));
}

void ImageBuilder::setResolution(double dpiX, double dpiY) {
    // The test is written negated so that NaN also returns early, because every comparison with
    // NaN is false. Values outside 1 to 1e6 dpi leave the size unchanged.
    if (!(dpiX >= 1 && dpiX <= 1e6 && dpiY >= 1 && dpiY <= 1e6)) {
        return;
    }
    // Points are pixels × 72 / dpi; for example, 3000 pixels at 300 dpi gives 720 points.
    rep_->setSize({double(width_) * 72.0 / dpiX, double(height_) * 72.0 / dpiY});
}

void ImageBuilder::setMetricResolution(double perMetreX, double perMetreY) {
    // There are 0.0254 metres in an inch. So 2835 a metre gives 72.009, which rounds to 72, and
    // 11811 a metre gives 299.999, which rounds to 300.
    setResolution(std::round(perMetreX * 0.0254), std::round(perMetreY * 0.0254));
}

CGColorSpaceRef targetSpace(const NSBitmapImageRep& bitmap,
                            const ImageEncodingProperties& properties) {
    // A profile supplied by the caller takes priority but must be RGB. An unreadable or non-RGB
    // profile fails here rather than falling back to another space.
    if (properties.colorSyncProfileData) {
        auto space = CGColorSpace::withICCData(*properties.colorSyncProfileData);
        if (space == nullptr || space->model() != CGColorSpaceModel::rgb) {
            fail(ImageCodecError::Kind::encodingFailed, "The profile to embed is no RGB profile");
        }
        return space;
    }
    // Otherwise an RGB bitmap keeps its own space, and bitmaps of any other model are converted
    // into the working space.
    if (bitmap.colorSpace()->colorSpaceModel() == NSColorSpaceModel::rgb) {
        return bitmap.colorSpace()->cgColorSpace();
    }
    return ColorManagement::workingColorSpace();
}

RowReader::RowReader(const NSBitmapImageRep& bitmap, CGColorSpaceRef target)
    : bitmap_(bitmap), target_(std::move(target)) {
    const auto layout = bitmap.pixelLayout();
    // A layout that convertPixels cannot read fails here in the constructor, so row never has to
    // check for it.
    if (!layout) {
        fail(ImageCodecError::Kind::encodingFailed, "The bitmap's pixel layout cannot be written");
    }
    layout_ = *layout;
    // One row of 4 bytes per pixel, reused on every call; the pointer that row returns is
    // overwritten by the next call.
    buffer_.resize(static_cast<size_t>(bitmap.pixelsWide()) * 4);
}

const uint8_t* RowReader::row(int64_t y) {
    const size_t width = static_cast<size_t>(bitmap_.pixelsWide());
    const CGColorSpace* source = bitmap_.colorSpace()->cgColorSpace().get();
    if (bitmap_.isAlphaPremultiplied()) {
        // Colour conversion works on straight values.
        straight_.resize(width * 4);
        // The first pass only repacks into RGBA8, with no source space given. unpremultiplyRGBA8
        // then divides alpha out in place. Only the third pass converts colour from the bitmap's
        // space into the target.
        convertPixels(nullptr, layout_, bitmap_.row(y), *target_, PixelLayout::rgba8,
                      straight_.data(), width);
        unpremultiplyRGBA8(straight_.data(), width);
        convertPixels(source, PixelLayout::rgba8, straight_.data(), *target_, PixelLayout::rgba8,
                      buffer_.data(), width);
    } else {
        // Rows with straight alpha are converted in a single pass from the bitmap's own layout and
        // space.
        convertPixels(source, layout_, bitmap_.row(y), *target_, PixelLayout::rgba8, buffer_.data(),
                      width);
    }
    return buffer_.data();
}

} // namespace codec

namespace ImageCodecs {

std::optional<NSBitmapImageFileType> fileTypeOf(std::span<const uint8_t> d) {
    // Data shorter than a signature simply fails to match it, so an empty span yields nullopt.
    auto starts = [&](std::initializer_list<uint8_t> magic) {
        return d.size() >= magic.size() && std::equal(magic.begin(), magic.end(), d.begin());
    };
    // A TIFF opens with its byte-order mark, II or MM, followed by 42 written in that byte order.
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) {
        return NSBitmapImageFileType::tiff;
    }
    if (starts({0xFF, 0xD8, 0xFF})) {
        return NSBitmapImageFileType::jpeg;
    }
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
        return NSBitmapImageFileType::png;
    }
    if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'})) {
        return NSBitmapImageFileType::gif;
    }
    // BMP needs only two bytes to match. Any other leading bytes return nullopt, which the callers
    // report as unknownFormat.
    if (starts({'B', 'M'})) {
        return NSBitmapImageFileType::bmp;
    }
    return std::nullopt;
}

ImageInfo readInfo(std::span<const uint8_t> data) {
    const auto type = fileTypeOf(data);
    if (!type) {
        // fail never returns, so *type below is only read when type holds a value.
        codec::fail(ImageCodecError::Kind::unknownFormat, "The data is not an image we can read");
    }
    switch (*type) {
    case NSBitmapImageFileType::tiff:
        return codec::tiffInfo(data);
    case NSBitmapImageFileType::jpeg:
        return codec::jpegInfo(data);
    case NSBitmapImageFileType::png:
        return codec::pngInfo(data);
    case NSBitmapImageFileType::gif:
        return codec::gifInfo(data);
    case NSBitmapImageFileType::bmp:
        return codec::bmpInfo(data);
    }
    // Reached only for a value outside the listed enumerators; throwing here keeps the function
    // from falling off its end.
    codec::fail(ImageCodecError::Kind::unknownFormat, "The data is not an image we can read");
}

NSBitmapImageRepRef decode(std::span<const uint8_t> data, const ImageDecodingLimits& limits) {
    const auto type = fileTypeOf(data);
    if (!type) {
        codec::fail(ImageCodecError::Kind::unknownFormat, "The data is not an image we can read");
    }
    switch (*type) {
    case NSBitmapImageFileType::tiff:
        return codec::tiffDecode(data, limits);
    case NSBitmapImageFileType::jpeg:
        return codec::jpegDecode(data, limits);
    case NSBitmapImageFileType::png:
        return codec::pngDecode(data, limits);
    case NSBitmapImageFileType::gif:
        return codec::gifDecode(data, limits);
    case NSBitmapImageFileType::bmp:
        return codec::bmpDecode(data, limits);
    }
    codec::fail(ImageCodecError::Kind::unknownFormat, "The data is not an image we can read");
}

std::vector<uint8_t> encode(const NSBitmapImageRep& bitmap, NSBitmapImageFileType type,
                            const ImageEncodingProperties& properties) {
    switch (type) {
    case NSBitmapImageFileType::tiff:
        return codec::tiffEncode(bitmap, properties);
    case NSBitmapImageFileType::jpeg:
        return codec::jpegEncode(bitmap, properties);
    case NSBitmapImageFileType::png:
        return codec::pngEncode(bitmap, properties);
    case NSBitmapImageFileType::gif:
    // GIF and BMP have decoders but no encoders, so both fall through to unsupported.
    case NSBitmapImageFileType::bmp:
        break;
    }
    codec::fail(ImageCodecError::Kind::unsupported, "GIF and BMP are read only");
}

namespace {

CGColorSpaceRef tiffSpace(int64_t width, int64_t height,
                          const ImageEncodingProperties& properties) {
    // Each side is capped at 2^30, which keeps the later narrowing to uint32_t exact.
    constexpr int64_t largest = int64_t(1) << 30;
    if (width < 1 || height < 1 || width > largest || height > largest) {
        codec::fail(ImageCodecError::Kind::encodingFailed, "A TIFF needs at least one pixel");
    }
    // With no profile to embed, the TIFF is tagged with the working space. A supplied profile must
    // pass the same RGB check as in targetSpace.
    CGColorSpaceRef space = ColorManagement::workingColorSpace();
    if (properties.colorSyncProfileData) {
        space = CGColorSpace::withICCData(*properties.colorSyncProfileData);
        if (space == nullptr || space->model() != CGColorSpaceModel::rgb) {
            codec::fail(ImageCodecError::Kind::encodingFailed,
                        "The profile to embed is no RGB profile");
        }
    }
    return space;
}

codec::BandFiller bandFiller(const RowFiller& rows) {
    // Captures rows by reference, so the filler must not outlive the RowFiller; it widens the
    // uint32_t row bounds to int64_t.
    return
        [&rows](uint32_t y0, uint32_t y1, uint8_t* rgba) { rows(int64_t(y0), int64_t(y1), rgba); };
}

} // namespace

std::vector<uint8_t> encodeJpeg(int64_t width, int64_t height, const RowFiller& rows,
                                double compressionFactor) {
    constexpr int64_t largest = int64_t(1) << 30; // the codec refuses more than it takes
    if (width < 1 || height < 1 || width > largest || height > largest) {
        codec::fail(ImageCodecError::Kind::encodingFailed, "A JPEG needs at least one pixel");
    }
    // Always embeds the working space's profile; this JPEG path takes no encoding properties.
    return codec::jpegEncodeRows(uint32_t(width), uint32_t(height), compressionFactor,
                                 ColorManagement::workingColorSpace()->iccData(), bandFiller(rows));
}

std::vector<uint8_t> encodeTiff(int64_t width, int64_t height, bool alpha, const RowFiller& rows,
                                const ImageEncodingProperties& properties) {
    const CGColorSpaceRef space = tiffSpace(width, height, properties);
    // The compression method defaults to 1 when unset, and the {} keeps TiffResolution's 72 dpi
    // defaults.
    return codec::tiffEncodeRows(uint32_t(width), uint32_t(height), alpha,
                                 properties.compressionMethod.value_or(1), {}, space->iccData(),
                                 bandFiller(rows));
}

std::optional<LargeBytes> reencodeTiff(std::span<const uint8_t> previous,
                                       const std::vector<std::pair<int64_t, int64_t>>& changedRows,
                                       int64_t width, int64_t height, bool alpha,
                                       const RowFiller& rows,
                                       const ImageEncodingProperties& properties) {
    const CGColorSpaceRef space = tiffSpace(width, height, properties);
    std::vector<codec::RowRange> ranges;
    for (const auto& [first, end] : changedRows) {
        // Each range is clipped to [0, height), with its end no smaller than its start. For
        // example, with height 100, {-5, 10} becomes {0, 10}, while {120, 130} and {50, 40} end up
        // empty and are dropped.
        const int64_t a = std::clamp<int64_t>(first, 0, height);
        const int64_t b = std::clamp<int64_t>(end, a, height);
        if (b > a) {
            ranges.push_back({uint32_t(a), uint32_t(b)});
        }
    }
    // Passes the same method default, resolution and profile as encodeTiff, so an earlier output
    // of encodeTiff with the same properties can have its unchanged strips copied. A nullopt
    // result leaves the caller to encode the whole picture.
    return codec::tiffReencodeRows(previous, ranges, uint32_t(width), uint32_t(height), alpha,
                                   properties.compressionMethod.value_or(1), {}, space->iccData(),
                                   bandFiller(rows));
}

} // namespace ImageCodecs

} // namespace velmora
