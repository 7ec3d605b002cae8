// TIFF writing: strips encoded in parallel bands, and re-encodes keeping unchanged strips.
#include "foundation/FatalError.hpp"
#include "graphics/CodecSupport.hpp"
#include "graphics/ParallelFor.hpp"
#include "graphics/PieceWriter.hpp"
#include "graphics/TiffBands.hpp"
#include "graphics/TiffCodecInternal.hpp"
#include "graphics/TiffStripReader.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::codec {

namespace {

using Kind = ImageCodecError::Kind;

// The fields every strip's encoding depends on, shared by the file and the
// bands encoded on their own.
struct StripForm {
    uint32_t width = 0;
    bool alpha = false;
    int method = COMPRESSION_NONE;
};

void setStripForm(TIFF* t, const StripForm& form, uint32_t height) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, form.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, form.alpha ? 4 : 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, form.method);
    if (form.method == COMPRESSION_LZW) {
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    if (form.alpha) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
}

// Rows of `rgba` (straight RGBA, 4 · width bytes each) as scanlines 0, 1, ...
// of `t`. The rows are scratch: the encoder's predictor works on them in place.
void writeRows(TIFF* t, const StripForm& form, uint8_t* rgba, uint32_t count, MemoryFile& file) {
    const size_t rowBytes = size_t(form.width) * 4;
    for (uint32_t r = 0; r < count; ++r) {
        uint8_t* row = rgba + r * rowBytes;
        if (!form.alpha) {
            // In place, front to back: each pixel moves down, never over one unread.
            for (uint32_t x = 1; x < form.width; ++x) {
                std::memmove(row + size_t(x) * 3, row + size_t(x) * 4, 3);
            }
        }
        if (TIFFWriteScanline(t, row, r, 0) != 1) {
            fail(Kind::encodingFailed, "TIFF writer failed: " + file.error);
        }
    }
}

// One band of whole strips encoded as a TIFF of its own; its strips are then
// taken raw from `bytes`.
EncodedBand encodeBand(const StripForm& form, uint32_t y0, uint32_t y1, uint32_t rowsPerStrip,
                       const BandFiller& fill) {
    std::vector<uint8_t> rgba(size_t(y1 - y0) * form.width * 4);
    fill(y0, y1, rgba.data());
    EncodedBand band;
    MemoryFile file;
    file.out = &band.bytes;
    auto tif = open(file, "wm");
    if (tif == nullptr) {
        fail(Kind::encodingFailed, "TIFF writer could not start: " + file.error);
    }
    TIFF* t = tif.get();
    setStripForm(t, form, y1 - y0);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    writeRows(t, form, rgba.data(), y1 - y0, file);
    // The strips' data written, the directory (with their places) still in memory.
    if (!TIFFFlushData(t)) {
        fail(Kind::encodingFailed, "TIFF writer failed: " + file.error);
    }
    const uint32_t count = TIFFNumberOfStrips(t);
    for (uint32_t s = 0; s < count; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(t, s);
        const uint64_t size = TIFFGetStrileByteCount(t, s);
        if (offset > band.bytes.size() || size > band.bytes.size() - offset) {
            fail(Kind::encodingFailed, "TIFF writer lost a strip");
        }
        band.strips.emplace_back(offset, size);
    }
    return band;
}

// The TIFF being written, its tags set as every writer of rows sets them.
class TiffOutput {
public:
    // Written into memory of its own, or as `pieces`.
    TiffOutput(const StripForm& form, uint32_t height, const TiffResolution& resolution,
               const std::vector<uint8_t>& icc, PieceWriter* pieces = nullptr) {
        file_.out = &out_;
        file_.pieces = pieces;
        tif_ = open(file_, "wm");
        if (tif_ == nullptr) {
            fail(Kind::encodingFailed, "TIFF writer could not start: " + file_.error);
        }
        TIFF* t = tif_.get();
        setStripForm(t, form, height);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, resolution.dpiX);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, resolution.dpiY);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        rowsPerStrip_ = TIFFDefaultStripSize(t, 0);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_);
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
    }
    TiffOutput(const TiffOutput&) = delete;
    TiffOutput& operator=(const TiffOutput&) = delete;

    TIFF* tif() const { return tif_.get(); }
    MemoryFile& file() { return file_; }
    uint32_t rowsPerStrip() const { return rowsPerStrip_; }
    void reserve(size_t bytes) { out_.reserve(bytes); }

    void writeRawStrip(uint32_t strip, const uint8_t* bytes, uint64_t size) {
        if (TIFFWriteRawStrip(tif_.get(), strip, const_cast<uint8_t*>(bytes), tmsize_t(size)) < 0) {
            fail(Kind::encodingFailed, "TIFF writer failed: " + file_.error);
        }
    }

    std::vector<uint8_t> finish() {
        if (!TIFFFlush(tif_.get())) {
            fail(Kind::encodingFailed, "TIFF writer failed: " + file_.error);
        }
        tif_.reset();
        return std::move(out_);
    }
    PieceWriter::Bytes finish(const PieceWriter& pieces) {
        finish();
        return pieces.assemble();
    }

private:
    std::vector<uint8_t> out_;
    MemoryFile file_;
    TiffHandle tif_;
    uint32_t rowsPerStrip_ = 1;
};

// Strips are compressed each on its own: bands of whole strips are encoded in
// parallel, small ones with our LZW, about 2 MiB of pixels through libtiff,
// whose every band is a TIFF of its own.
uint32_t stripsPerBand(const StripForm& form, uint32_t rowsPerStrip) {
    const size_t stripBytes = size_t(rowsPerStrip) * form.width * 4;
    const size_t bandBytes = size_t(1) << (form.method == COMPRESSION_LZW ? 18 : 21);
    return uint32_t(std::max<size_t>(1, bandBytes / std::max<size_t>(stripBytes, 1)));
}

EncodedBand encodeStrips(const StripForm& form, uint32_t y0, uint32_t y1, uint32_t rowsPerStrip,
                         const BandFiller& fill) {
    return form.method == COMPRESSION_LZW
               ? encodeLzwBand(form.width, form.alpha, y0, y1, rowsPerStrip, fill)
               : encodeBand(form, y0, y1, rowsPerStrip, fill);
}

} // namespace

std::vector<uint8_t> tiffEncodeRows(uint32_t width, uint32_t height, bool alpha, int method,
                                    const TiffResolution& resolution,
                                    const std::vector<uint8_t>& icc, const BandFiller& fill) {
    if (method != COMPRESSION_NONE && method != COMPRESSION_LZW && method != COMPRESSION_PACKBITS) {
        fail(Kind::encodingFailed, "Unsupported TIFF compression " + std::to_string(method));
    }
    const StripForm form{width, alpha, method};
    TiffOutput output(form, height, resolution, icc);
    const uint32_t rowsPerStrip = output.rowsPerStrip();
    const bool lzw = method == COMPRESSION_LZW;
    if (lzw || height > rowsPerStrip) {
        const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
        const uint32_t bandRows = stripsPerBand(form, rowsPerStrip) * rowsPerStrip;
        const size_t bandCount = (height + bandRows - 1) / bandRows;
        // LZW takes most paint to well under half its pixels' bytes.
        output.reserve(size_t(height) * width * (lzw ? 2 : 4) + icc.size() + size_t(strips) * 16 +
                       (size_t(1) << 16));
        // Bands are copied into the file in order as soon as they and those
        // before are encoded, by whichever thread finishes one, while later
        // ones are still encoded: little is left to copy at the end.
        std::vector<EncodedBand> bands(bandCount);
        const auto ready = std::make_unique<std::atomic<bool>[]>(bandCount);
        std::atomic<size_t> written{0};
        std::mutex writing;
        uint32_t s = 0;
        const auto writeReady = [&] {
            for (size_t b = written.load(); b < bandCount && ready[b].load(); ++b) {
                for (const auto& [offset, size] : bands[b].strips) {
                    precondition(s < strips, "A band holds more strips than its rows");
                    output.writeRawStrip(s++, bands[b].bytes.data() + offset, size);
                }
                bands[b] = {}; // given back as soon as it is copied
                written.store(b + 1);
            }
        };
        parallelFor(bandCount, [&](size_t b) {
            const uint32_t y0 = uint32_t(b) * bandRows;
            bands[b] = encodeStrips(form, y0, std::min(height, y0 + bandRows), rowsPerStrip, fill);
            ready[b].store(true);
            // A band whose turn comes while another thread copies waits for
            // the next band finished, or for the end.
            if (std::unique_lock lock(writing, std::try_to_lock); lock.owns_lock()) {
                writeReady();
            }
        });
        {
            const std::lock_guard lock(writing);
            writeReady();
        }
        precondition(written.load() == bandCount, "A band was never copied");
    } else {
        std::vector<uint8_t> rgba(size_t(height) * width * 4);
        fill(0, height, rgba.data());
        writeRows(output.tif(), form, rgba.data(), height, output.file());
    }
    return output.finish();
}

std::optional<LargeBytes> tiffReencodeRows(std::span<const uint8_t> previous,
                                           std::span<const RowRange> changedRows, uint32_t width,
                                           uint32_t height, bool alpha, int method,
                                           const TiffResolution& resolution,
                                           const std::vector<uint8_t>& icc,
                                           const BandFiller& fill) {
    if (!alpha || (method != COMPRESSION_LZW && method != COMPRESSION_PACKBITS &&
                   method != COMPRESSION_NONE)) {
        return std::nullopt;
    }
    const StripForm form{width, alpha, method};
    // Most strips are the old ones: placed where they go in the new file, once.
    PieceWriter pieces;
    pieces.keepReferencesInto(previous);
    TiffOutput output(form, height, resolution, icc, &pieces);
    const uint32_t rowsPerStrip = output.rowsPerStrip();
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    // The old strips are taken raw: they must be coded exactly as ours are.
    std::optional<TiffStripReader> old;
    std::vector<std::pair<uint64_t, uint64_t>> places;
    try {
        old = TiffStripReader::open(previous, icc);
        if (!old || old->width() != width || old->height() != height ||
            old->rowsPerStrip() != rowsPerStrip || old->strips() != strips ||
            old->compression() != method || old->fillOrder() != FILLORDER_MSB2LSB ||
            old->predictor() !=
                (method == COMPRESSION_LZW ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE)) {
            return std::nullopt;
        }
        places = old->stripPlaces();
    } catch (const ImageCodecError&) {
        return std::nullopt;
    }
    std::vector<bool> changed(strips, false);
    for (const RowRange& rows : changedRows) {
        const uint32_t end = std::min(rows.end, height);
        for (uint32_t y = rows.first - rows.first % rowsPerStrip; y < end; y += rowsPerStrip) {
            changed[y / rowsPerStrip] = true;
        }
    }
    // Bands of runs of changed strips, each band no longer than a whole encode's.
    struct Band {
        uint32_t firstStrip, endStrip;
    };
    std::vector<Band> bands;
    const uint32_t perBand = stripsPerBand(form, rowsPerStrip);
    for (uint32_t s = 0; s < strips;) {
        if (!changed[s]) {
            ++s;
            continue;
        }
        uint32_t e = s + 1;
        while (e < strips && changed[e] && e - s < perBand) {
            ++e;
        }
        bands.push_back({s, e});
        s = e;
    }
    size_t changedCount = 0;
    for (const Band& band : bands) {
        changedCount += band.endStrip - band.firstStrip;
    }
    if (changedCount == strips) {
        return std::nullopt; // nothing to keep
    }
    std::vector<EncodedBand> encoded(bands.size());
    parallelFor(bands.size(), [&](size_t b) {
        encoded[b] =
            encodeStrips(form, bands[b].firstStrip * rowsPerStrip,
                         std::min(height, bands[b].endStrip * rowsPerStrip), rowsPerStrip, fill);
    });
    for (const EncodedBand& band : encoded) {
        pieces.keepReferencesInto(band.bytes);
    }
    size_t b = 0;
    for (uint32_t s = 0; s < strips; ++s) {
        if (b < bands.size() && s >= bands[b].firstStrip) {
            precondition(encoded[b].strips.size() == bands[b].endStrip - bands[b].firstStrip,
                         "A band encoded otherwise than its strips");
            const auto& [offset, bytes] = encoded[b].strips[s - bands[b].firstStrip];
            output.writeRawStrip(s, encoded[b].bytes.data() + offset, bytes);
            b += s + 1 == bands[b].endStrip;
            continue;
        }
        output.writeRawStrip(s, previous.data() + places[s].first, places[s].second);
    }
    return output.finish(pieces);
}

std::vector<uint8_t> tiffEncode(const NSBitmapImageRep& bitmap,
                                const ImageEncodingProperties& properties) {
    const auto space = targetSpace(bitmap, properties);
    RowReader check(bitmap, space); // refuses layouts it cannot read before any work
    const uint32_t width = static_cast<uint32_t>(bitmap.pixelsWide());
    const uint32_t height = static_cast<uint32_t>(bitmap.pixelsHigh());
    const auto size = bitmap.size();
    const TiffResolution resolution{size.width > 0 ? float(72.0 * width / size.width) : 72.0f,
                                    size.height > 0 ? float(72.0 * height / size.height) : 72.0f};
    return tiffEncodeRows(
        width, height, bitmap.hasAlpha(), properties.compressionMethod.value_or(COMPRESSION_NONE),
        resolution, space->iccData(), [&](uint32_t y0, uint32_t y1, uint8_t* rgba) {
            RowReader rows(bitmap, space);
            for (uint32_t y = y0; y < y1; ++y) {
                std::memcpy(rgba + size_t(y - y0) * width * 4, rows.row(y), size_t(width) * 4);
            }
        });
}

} // namespace velmora::codec
