// One earlier state of a document's file, as the versions store lists it.
#pragma once

#include "foundation/URL.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora {

struct DocumentVersion {
    URL url;                                       // the kept file, to be opened read-only
    std::chrono::system_clock::time_point savedAt; // when that state was saved (its mtime)
    std::uint64_t size = 0;                        // bytes, as kept
    // The file is missing, unreadable or no longer what was kept: it is listed
    // so that the browser can mark it, but must not be opened.
    bool isDamaged = false;
    std::string error; // why it is damaged, for the mark's tooltip

    friend bool operator==(const DocumentVersion&, const DocumentVersion&) = default;
};

} // namespace velmora
