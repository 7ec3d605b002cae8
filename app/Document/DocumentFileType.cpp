// The table of document formats and their lookup by identifier and by extension.
#include "Document/DocumentFileType.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace velmora::DocumentFileTypes {

namespace {

// Rows are found by the enum's underlying value, so they must stay in the order of
// DocumentFileType's cases: declaration(DocumentFileType::png) reads row 2, the PNG row. The last
// field marks TIFF, JPEG, PNG and the native format as writable; GIF and BMP rows are read-only.
const std::array<DocumentFileTypeDeclaration, 6>& table() {
    // Leaked: thumbnail and decoding queues may still ask while the program exits.
    static const auto* declarations = new std::array<DocumentFileTypeDeclaration, 6>{{
        {DocumentFileType::tiff, "public.tiff", "image/tiff", {"tiff", "tif"}, "TIFF", true},
        {DocumentFileType::jpeg, "public.jpeg", "image/jpeg", {"jpg", "jpeg"}, "JPEG", true},
        {DocumentFileType::png, "public.png", "image/png", {"png"}, "PNG", true},
        {DocumentFileType::gif, "com.compuserve.gif", "image/gif", {"gif"}, "GIF", false},
        {DocumentFileType::bmp, "com.microsoft.bmp", "image/bmp", {"bmp"}, "BMP", false},
        {DocumentFileType::velmora,
         "com.tovik.velmora-image",
         "application/x-velmora-image",
         {"velmora"},
         "Velmora Document",
         true},
    }};
    return *declarations;
}

// Each byte goes through unsigned char so that bytes above 127 never reach std::tolower as
// negative values; letters outside ASCII are changed only as far as the current C locale maps
// them.
std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

const DocumentFileTypeDeclaration& declaration(DocumentFileType type) {
    // There is no bounds check; the table has one row for each of the six cases, in the same
    // order.
    return table()[size_t(type)];
}

std::string_view identifier(DocumentFileType type) {
    return declaration(type).identifier;
}

// The comparison is exact, so an identifier that differs only in case is not found.
std::optional<DocumentFileType> fileType(std::string_view identifier) {
    for (const auto& entry : table()) {
        if (entry.identifier == identifier) {
            return entry.type;
        }
    }
    return std::nullopt;
}

// extension() keeps the leading dot, so a size below 2 means no extension or a bare dot. For
// "Photo.JPG" the extension is ".JPG", the wanted text is "jpg", and the JPEG row matches;
// "notes.tar" matches no row and gives none.
std::optional<DocumentFileType> fileTypeForPath(std::string_view path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension.size() < 2) {
        return std::nullopt;
    }
    const std::string wanted = lowercased(extension.substr(1));
    for (const auto& entry : table()) {
        if (std::ranges::find(entry.extensions, wanted) != entry.extensions.end()) {
            return entry.type;
        }
    }
    return std::nullopt;
}

bool isWritable(DocumentFileType type) {
    return declaration(type).writable;
}

// The identifiers are views into the table, so they are copied into owned strings here.
std::vector<std::string> writableIdentifiers() {
    std::vector<std::string> identifiers;
    for (const auto& entry : table()) {
        if (entry.writable) {
            identifiers.emplace_back(entry.identifier);
        }
    }
    return identifiers;
}

} // namespace velmora::DocumentFileTypes
