// How a flattened canvas is encoded as a flat image with the working profile embedded.
#include "Document/FlatExport.hpp"

#include "Document/DocumentError.hpp"
#include "Extensions/NSBitmapImageRepExtensions.hpp"
#include "foundation/FatalError.hpp"
#include "graphics/ColorManagement.hpp"

namespace velmora::FlatExport {

namespace {

// A missing profile ends the program rather than throwing, since every flat file is written with
// this profile embedded.
const std::vector<std::uint8_t>& workingProfile() {
    const auto& profile = ColorManagement::workingNSColorSpace()->iccProfileData();
    if (profile.empty()) {
        fatalError("The working colour space has no ICC profile");
    }
    return profile;
}

} // namespace

// GIF, BMP and the native format fall out of the switch and throw unsupportedFormat, so properties
// and data refuse them as well.
NSBitmapImageFileType bitmapFileType(DocumentFileType type) {
    switch (type) {
    case DocumentFileType::tiff:
        return NSBitmapImageFileType::tiff;
    case DocumentFileType::jpeg:
        return NSBitmapImageFileType::jpeg;
    case DocumentFileType::png:
        return NSBitmapImageFileType::png;
    case DocumentFileType::gif:
    case DocumentFileType::bmp:
    case DocumentFileType::velmora:
        break;
    }
    throw DocumentError::unsupportedFormat();
}

// TIFF gets a compression method and factor, JPEG full quality, and PNG reaches the default case
// and gets only the profile; every type that passes bitmapFileType gets the working profile.
ImageEncodingProperties properties(DocumentFileType type) {
    ImageEncodingProperties properties;
    switch (bitmapFileType(type)) {
    case NSBitmapImageFileType::tiff:
        properties.compressionMethod = 5;
        properties.compressionFactor = 0.99;
        break;
    case NSBitmapImageFileType::jpeg:
        properties.compressionFactor = 1.0;
        break;
    default:
        break;
    }
    properties.colorSyncProfileData = workingProfile();
    return properties;
}

std::vector<std::uint8_t> data(const NSBitmapImageRep& bitmap, DocumentFileType type) {
    const NSBitmapImageFileType fileType = bitmapFileType(type);
    // A file without alpha holds the canvas as it is shown, over white.
    if (fileType == NSBitmapImageFileType::jpeg) {
        // When laidOverWhite gives nothing, the JPEG is encoded from the bitmap as it is; the
        // properties are rebuilt for each call.
        if (const auto shown = laidOverWhite(bitmap)) {
            return ImageCodecs::encode(*shown, fileType, properties(type));
        }
    }
    return ImageCodecs::encode(bitmap, fileType, properties(type));
}

} // namespace velmora::FlatExport
