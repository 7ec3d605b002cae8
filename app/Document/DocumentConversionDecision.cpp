// How the conversion decision follows the file type, the stored policy and the user's answer.
#include "Document/DocumentConversionDecision.hpp"

namespace velmora {

bool shouldConvertOpenedDocument(DocumentFileType type, Preferences& preferences,
                                 const std::function<ConversionControllerResponse()>& ask) {
    using Policy = Preferences::DocumentFormatConversion;
    // The type is checked first, then the policy, and `ask` is called only for TIFF, JPEG or PNG
    // when the policy is ask.
    switch (type) {
    case DocumentFileType::velmora:
        return false;
    case DocumentFileType::gif:
    case DocumentFileType::bmp:
        return true;
    case DocumentFileType::tiff:
    case DocumentFileType::jpeg:
    case DocumentFileType::png:
        break;
    }
    switch (preferences.documentFormatConversion()) {
    case Policy::convertAlways:
        return true;
    case Policy::keepAlways:
        return false;
    case Policy::ask:
        break;
    }
    switch (ask()) {
    case ConversionControllerResponse::convert:
        return true;
    case ConversionControllerResponse::convertAlways:
        // An "always" answer is stored before returning, so later opens skip the panel:
        // convertAlways converts every later TIFF, JPEG or PNG.
        preferences.setDocumentFormatConversion(Policy::convertAlways);
        return true;
    case ConversionControllerResponse::keep:
        return false;
    case ConversionControllerResponse::keepAlways:
        preferences.setDocumentFormatConversion(Policy::keepAlways);
        return false;
    }
    // Reached only for an enum value outside its cases, which is treated as keeping the format.
    return false;
}

} // namespace velmora
