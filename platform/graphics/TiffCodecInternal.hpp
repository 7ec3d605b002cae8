// The in-memory file the TIFF reader and writers hand libtiff, and how one is opened.
#pragma once

#include "graphics/PieceWriter.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

namespace velmora::codec {

// A TIFF in memory: read from `data`, or written into `out` or as `pieces`.
struct MemoryFile {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t>* out = nullptr;
    PieceWriter* pieces = nullptr;
    uint64_t position = 0;
    std::string error;

    size_t length() const {
        return pieces != nullptr ? pieces->length() : out != nullptr ? out->size() : size;
    }
    const uint8_t* bytes() const { return out != nullptr ? out->data() : data; }
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// `mode` as TIFFClientOpen takes it; errors land in `file.error`, none on stderr.
TiffHandle open(MemoryFile& file, const char* mode);

} // namespace velmora::codec
