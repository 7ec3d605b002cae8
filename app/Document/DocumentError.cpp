// The messages the document layer's errors show to the user.
#include "Document/DocumentError.hpp"

#include "Canvas/CanvasSize.hpp"

namespace velmora {

DocumentError::DocumentError(Kind kind) : kind_(kind) {
    // `message_` holds only the short text. That text never uses the format or size, so setting
    // them after construction in the two factories leaves it correct.
    message_ = errorDescription().messageText;
}

DocumentError DocumentError::unsupportedPixelFormat(std::string currentFormat) {
    DocumentError error(Kind::unsupportedPixelFormat);
    error.currentFormat_ = std::move(currentFormat);
    return error;
}

DocumentError DocumentError::unsupportedImageSize(MTLSize currentSize) {
    DocumentError error(Kind::unsupportedImageSize);
    error.currentSize_ = currentSize;
    return error;
}

ErrorDescription DocumentError::errorDescription() const {
    switch (kind_) {
    case Kind::unsupportedPixelFormat:
        return {"Unsupported pixel format.",
                "Only RGB 8 bits images are supported but the given image is " + currentFormat_ +
                    "."};
    case Kind::unsupportedImageSize:
        // The limit shown is the maximum width, stated for both dimensions; the image's size
        // follows in its own description.
        return {"Unsupported image size.", "Maximum image size on both dimensions is " +
                                               std::to_string(CanvasMaximumSize.width) +
                                               " pixels but your image is " +
                                               description(currentSize_) + " pixels."};
    case Kind::missingCanvas:
        return {"Cannot complete operation because there is no canvas.", ""};
    case Kind::unsupportedFormat:
        return {"This document format is not supported.",
                "Supported formats are TIFF, JPEG, PNG, GIF, BMP and Velmora document."};
    case Kind::unsupportedDroppedFormat:
        // Dropped files list the flat formats only, since a native document cannot be dropped in
        // as an image.
        return {"This document format is not supported.",
                "Supported formats are TIFF, JPEG, PNG, GIF and BMP."};
    }
    // Reached only for a kind outside its cases, which gives empty texts.
    return {"", ""};
}

} // namespace velmora
