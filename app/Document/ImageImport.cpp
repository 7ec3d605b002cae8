// How a flat image's header is checked before its pixels are decoded.
#include "Document/ImageImport.hpp"

#include "Canvas/CanvasSize.hpp"
#include "graphics/ImageCodecs.hpp"

namespace velmora::ImageImport {

namespace {

// Only unsupportedDroppedFormat is kept; any other kind the caller passes becomes
// unsupportedFormat.
DocumentError unreadableError(DocumentError::Kind kind) {
    return kind == DocumentError::Kind::unsupportedDroppedFormat
               ? DocumentError::unsupportedDroppedFormat()
               : DocumentError::unsupportedFormat();
}

// Only RGB with 8 bits per sample passes; 16-bit RGB is refused with its format text.
void checkFormat(const ImageInfo& info) {
    if (info.colorSpaceModel != NSColorSpaceModel::rgb || info.bitsPerSample != 8) {
        throw DocumentError::unsupportedPixelFormat(info.formatText());
    }
}

void checkSize(const MTLSize& size) {
    if (!isAcceptableCanvasSize(size)) {
        throw DocumentError::unsupportedImageSize(size);
    }
}

} // namespace

// Both header checks run before any pixel is decoded; the order only decides which error a file
// failing both gets: a 16-bit image of unacceptable size gives the size error with sizeFirst and
// the format error with formatFirst. Codec errors become the caller's unreadable kind.
NSBitmapImageRepRef bitmap(std::span<const std::uint8_t> data, CheckOrder order,
                           DocumentError::Kind unreadable) {
    ImageInfo info;
    try {
        info = ImageCodecs::readInfo(data);
    } catch (const ImageCodecError&) {
        throw unreadableError(unreadable);
    }
    const MTLSize size{info.pixelsWide, info.pixelsHigh, 1};
    if (order == CheckOrder::formatFirst) {
        checkFormat(info);
        checkSize(size);
    } else {
        checkSize(size);
        checkFormat(info);
    }
    NSBitmapImageRepRef bitmap;
    try {
        bitmap = ImageCodecs::decode(data);
    } catch (const ImageCodecError&) {
        throw unreadableError(unreadable);
    }
    // A header that promised another size than the pixels have is damaged.
    if (!bitmap || bitmap->pixelSize() != size) {
        throw unreadableError(unreadable);
    }
    return bitmap;
}

} // namespace velmora::ImageImport
