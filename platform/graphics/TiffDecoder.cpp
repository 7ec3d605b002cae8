// TIFF reading: our own band reader, and TIFFRGBAImage for the forms it does not handle.
#include "graphics/CodecSupport.hpp"
#include "graphics/TiffCodecInternal.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace velmora::codec {

namespace {

using Kind = ImageCodecError::Kind;

// Points `file` at the caller's bytes before opening, since the open reads through them. With
// fewer than 16 bytes the failure is reported as truncation, otherwise as corruption, and a
// generic message is used only when libtiff left none in `file.error`.
TiffHandle openForReading(MemoryFile& file, std::span<const uint8_t> data) {
    file.data = data.data();
    file.size = data.size();
    // 'm': no memory mapping; 'c' not given, so the first directory is read at once.
    TiffHandle tif = open(file, "rm");
    if (tif == nullptr) {
        fail(data.size() < 16 ? Kind::truncated : Kind::corrupt,
             file.error.empty() ? "Unreadable TIFF header" : file.error);
    }
    return tif;
}

// The tags of the first directory that choose a reader and shape its output. The initial values
// only matter for tags `readForm` reads with plain TIFFGetField: width and height stay 0 when
// absent.
struct Form {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    uint16_t inkSet = INKSET_CMYK;
    bool hasPhotometric = false;
};

// Width and height come through TIFFGetField, so a missing tag leaves 0. The other tags come
// through TIFFGetFieldDefaulted, which supplies TIFF's defaults. Photometric has no default there,
// so its absence is recorded and a model is guessed from the sample count.
Form readForm(TIFF* tif) {
    Form f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &f.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &f.inkSet);
    f.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric) == 1;
    if (!f.hasPhotometric) {
        // Readers commonly assume grey, or RGB for three samples and more.
        f.photometric = f.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    return f;
}

// The colour model reported by `tiffInfo`. Palette and YCbCr count as RGB because both decode to
// RGB pixels. Separated data counts as CMYK only with the CMYK ink set.
NSColorSpaceModel modelOf(const Form& f) {
    switch (f.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        return NSColorSpaceModel::gray;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_YCBCR:
        return NSColorSpaceModel::rgb;
    case PHOTOMETRIC_SEPARATED:
        return f.inkSet == INKSET_CMYK ? NSColorSpaceModel::cmyk : NSColorSpaceModel::unknown;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        return NSColorSpaceModel::lab;
    default:
        return NSColorSpaceModel::unknown;
    }
}

// Returns an empty span when the file has no ICC profile. Otherwise the span points into memory
// held by the TIFF handle, so it is used only while `tif` is open.
std::span<const uint8_t> iccOf(TIFF* tif) {
    uint32_t count = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &profile) == 1 && profile != nullptr) {
        return {static_cast<const uint8_t*>(profile), count};
    }
    return {};
}

// Nothing is set unless both X and Y resolutions are present. Centimetre values are scaled to per
// metre, so 118.11 per cm becomes 11811 per metre. A unit of none, or any other unit, leaves the
// builder's default.
void applyResolution(TIFF* tif, ImageBuilder& builder) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) != 1 ||
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) != 1) {
        return;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_CENTIMETER) {
        builder.setMetricResolution(x * 100.0, y * 100.0);
    } else if (unit == RESUNIT_INCH) {
        builder.setResolution(x, y);
    }
}

// `count` pixels of `channels` colours followed by one alpha byte. Opaque pixels stop the inner
// loop at once, and zero alpha gives black. The division rounds to nearest and is clamped for
// colours above alpha: colour 64 with alpha 128 gives (16320 + 64) / 128 = 128.
void unpremultiply8(uint8_t* p, size_t count, int channels) {
    const int stride = channels + 1;
    for (size_t i = 0; i < count; ++i, p += stride) {
        const uint32_t a = p[channels];
        for (int c = 0; c < channels && a != 255; ++c) {
            p[c] = a == 0 ? 0
                          : static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255 + a / 2) / a));
        }
    }
}

// The same as `unpremultiply8` for 16-bit samples, with opaque at 65535 and the arithmetic done in
// 64 bits.
void unpremultiply16(uint16_t* p, size_t count, int channels) {
    const int stride = channels + 1;
    for (size_t i = 0; i < count; ++i, p += stride) {
        const uint64_t a = p[channels];
        for (int c = 0; c < channels && a != 65535; ++c) {
            p[c] = a == 0 ? 0
                          : static_cast<uint16_t>(
                                std::min<uint64_t>(65535, (p[c] * 65535ull + a / 2) / a));
        }
    }
}

// Everything TIFFRGBAImage understands that our own reader does not (YCbCr, Lab,
// odd depths). It hands back premultiplied 8-bit pixels.
NSBitmapImageRepRef decodeThroughRGBAImage(TIFF* tif, const Form& f, MemoryFile& file) {
    // TIFFRGBAImageOK writes its reason into this buffer, which then forms the error message.
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        fail(Kind::unsupported, std::string("Unsupported TIFF: ") + message);
    }
    // The profile is attached only when the source is RGB or YCbCr. A grey, CMYK or Lab profile
    // would not describe the RGB pixels this path produces.
    const auto icc = iccOf(tif);
    ImageBuilder builder(f.width, f.height, PixelLayout::rgba8,
                         f.photometric == PHOTOMETRIC_RGB || f.photometric == PHOTOMETRIC_YCBCR
                             ? icc
                             : std::span<const uint8_t>());
    // Unlike `BandReader`, this path holds the whole image as 32-bit pixels, width × height of
    // them.
    std::vector<uint32_t> raster(size_t(f.width) * f.height);
    // TOPLEFT makes raster row 0 the top row, whatever the file's orientation. The final 0 means
    // any read error fails the decode instead of leaving part of the image unset.
    if (!TIFFReadRGBAImageOriented(tif, f.width, f.height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        fail(Kind::corrupt, file.error.empty() ? "Corrupt TIFF data" : file.error);
    }
    // Each packed raster pixel is split into R, G, B, A bytes for one builder row at a time.
    std::vector<uint8_t> row(size_t(f.width) * 4);
    for (uint32_t y = 0; y < f.height; ++y) {
        const uint32_t* source = raster.data() + size_t(y) * f.width;
        for (uint32_t x = 0; x < f.width; ++x) {
            row[x * 4 + 0] = static_cast<uint8_t>(TIFFGetR(source[x]));
            row[x * 4 + 1] = static_cast<uint8_t>(TIFFGetG(source[x]));
            row[x * 4 + 2] = static_cast<uint8_t>(TIFFGetB(source[x]));
            row[x * 4 + 3] = static_cast<uint8_t>(TIFFGetA(source[x]));
        }
        unpremultiplyRGBA8(row.data(), f.width);
        builder.putRow(y, row.data());
    }
    applyResolution(tif, builder);
    return builder.finish();
}

// Reads rows band by band (a strip or a row of tiles at a time) so that memory
// stays proportional to a band, whatever the compression.
class BandReader {
public:
    // With separate planes each plane holds one sample, so a plane row is width × bits rounded up
    // to whole bytes. For example, 10 one-bit pixels take (10 + 7) / 8 = 2 bytes. Tile rows must
    // be whole bytes so that tiles can be copied side by side into a band row. A tile is capped at
    // 256 MiB.
    BandReader(TIFF* tif, const Form& f, MemoryFile& file) : tif_(tif), f_(f), file_(file) {
        planes_ = f.planar == PLANARCONFIG_SEPARATE ? f.samplesPerPixel : 1;
        const uint64_t samplesInPlane = planes_ > 1 ? 1 : f.samplesPerPixel;
        planeRowBytes_ = (uint64_t(f.width) * samplesInPlane * f.bitsPerSample + 7) / 8;
        tiled_ = TIFFIsTiled(tif) != 0;
        if (tiled_) {
            uint32_t tw = 0, tl = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
            if (tw == 0 || tl == 0 || tw > 65536 || tl > 65536 ||
                (uint64_t(tw) * samplesInPlane * f.bitsPerSample) % 8 != 0) {
                fail(Kind::corrupt, "Invalid TIFF tile size");
            }
            tileWidth_ = tw;
            bandRows_ = tl;
            tileRowBytes_ = uint64_t(tw) * samplesInPlane * f.bitsPerSample / 8;
            if (tileRowBytes_ * tl > (uint64_t(1) << 28)) {
                fail(Kind::tooLarge, "TIFF tiles too large");
            }
            tile_.resize(tileRowBytes_ * tl);
        } else {
            // TIFFGetFieldDefaulted supplies a very large default when the tag is absent, so the
            // clamp makes such a file one band of the whole height.
            uint32_t rowsPerStrip = f.height;
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            bandRows_ = std::clamp<uint32_t>(rowsPerStrip, 1, f.height);
        }
        // All planes of one band together are capped at 1 GiB.
        if (planeRowBytes_ * bandRows_ * planes_ > (uint64_t(1) << 30)) {
            fail(Kind::tooLarge, "TIFF strips too large");
        }
        // One buffer per plane, each of `bandRows_` plane rows.
        bands_.assign(planes_, std::vector<uint8_t>(planeRowBytes_ * bandRows_));
    }

    uint32_t bandRows() const { return bandRows_; }
    int planes() const { return planes_; }
    // Valid only for rows of the band most recently loaded, and below that band's row count.
    const uint8_t* planeRow(int plane, uint32_t rowInBand) const {
        return bands_[plane].data() + rowInBand * planeRowBytes_;
    }

    // `y0` must be a multiple of `bandRows_` for the strip or tile lookup to start at the band's
    // first row. The last band may be shorter, hence `rows`.
    void load(uint32_t y0) {
        const uint32_t rows = std::min(bandRows_, f_.height - y0);
        const uint64_t wanted = uint64_t(rows) * planeRowBytes_;
        for (int p = 0; p < planes_; ++p) {
            if (!tiled_) {
                // A strip read is asked for exactly the band's bytes, and anything short of that
                // is treated as corrupt.
                const uint32_t strip = TIFFComputeStrip(tif_, y0, static_cast<uint16_t>(p));
                const tmsize_t n = TIFFReadEncodedStrip(tif_, strip, bands_[p].data(),
                                                        static_cast<tmsize_t>(wanted));
                if (n < 0 || uint64_t(n) < wanted) {
                    fail(Kind::corrupt,
                         file_.error.empty() ? "Corrupt or truncated TIFF strip" : file_.error);
                }
                continue;
            }
            // For tiled files `bandRows_` is the tile length, so one band is one row of tiles
            // across the width.
            for (uint32_t x = 0; x < f_.width; x += tileWidth_) {
                const uint32_t t = TIFFComputeTile(tif_, x, y0, 0, static_cast<uint16_t>(p));
                const tmsize_t n =
                    TIFFReadEncodedTile(tif_, t, tile_.data(), static_cast<tmsize_t>(tile_.size()));
                // Each tile is decoded whole, even at the right or bottom edge, and a short read
                // counts as corruption.
                if (n < 0 || size_t(n) < tile_.size()) {
                    fail(Kind::corrupt,
                         file_.error.empty() ? "Corrupt or truncated TIFF tile" : file_.error);
                }
                // Only the band's `rows` rows are copied, and the rightmost tile is clipped to the
                // plane row. With width 100, 64-pixel tiles and one 8-bit sample, the second tile
                // lands at offset 64 and copies min(64, 36) = 36 bytes per row.
                const uint64_t offset = uint64_t(x / tileWidth_) * tileRowBytes_;
                const uint64_t count = std::min(tileRowBytes_, planeRowBytes_ - offset);
                for (uint32_t r = 0; r < rows; ++r) {
                    std::memcpy(bands_[p].data() + r * planeRowBytes_ + offset,
                                tile_.data() + r * tileRowBytes_, count);
                }
            }
        }
    }

private:
    TIFF* tif_;
    // Held by reference: the `Form` and `MemoryFile` given to the constructor must outlive the
    // reader.
    const Form& f_;
    MemoryFile& file_;
    int planes_ = 1;
    bool tiled_ = false;
    uint32_t bandRows_ = 1, tileWidth_ = 0;
    uint64_t planeRowBytes_ = 0, tileRowBytes_ = 0;
    std::vector<std::vector<uint8_t>> bands_;
    // Stays empty for stripped files.
    std::vector<uint8_t> tile_;
};

// Accepts only unsigned integer samples at the depths the decode loop unpacks. Planar layout is
// not checked, since `BandReader` handles separate planes. Everything else goes to TIFFRGBAImage.
bool ownReaderHandles(const Form& f) {
    if (f.sampleFormat != SAMPLEFORMAT_UINT && f.sampleFormat != SAMPLEFORMAT_VOID) {
        return false;
    }
    const int bits = f.bitsPerSample;
    switch (f.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        return (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) &&
               f.samplesPerPixel >= 1;
    case PHOTOMETRIC_PALETTE:
        return (bits == 1 || bits == 2 || bits == 4 || bits == 8) && f.samplesPerPixel >= 1;
    case PHOTOMETRIC_RGB:
        return (bits == 8 || bits == 16) && f.samplesPerPixel >= 3;
    case PHOTOMETRIC_SEPARATED:
        return (bits == 8 || bits == 16) && f.samplesPerPixel >= 4 && f.inkSet == INKSET_CMYK;
    default:
        return false;
    }
}

NSBitmapImageRepRef decodeOwn(TIFF* tif, const Form& f, MemoryFile& file) {
    const bool gray =
        f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
    const bool palette = f.photometric == PHOTOMETRIC_PALETTE;
    const bool cmyk = f.photometric == PHOTOMETRIC_SEPARATED;
    // Colour samples per pixel before any extra samples: 1 for grey and palette, 4 for CMYK, 3 for
    // RGB.
    const int colours = gray || palette ? 1 : cmyk ? 4 : 3;
    const int bits = f.bitsPerSample;

    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    bool alpha = false, associated = false;
    // Only the first extra sample is considered, and only when samples exceed colours. CMYK never
    // takes alpha, so its extra samples are dropped.
    if (!cmyk && f.samplesPerPixel > colours && extraCount > 0 && extraTypes != nullptr &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        alpha = true;
        associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }

    const uint16_t *mapR = nullptr, *mapG = nullptr, *mapB = nullptr;
    bool eightBitMap = false;
    if (palette) {
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &mapR, &mapG, &mapB) != 1 || mapR == nullptr) {
            fail(Kind::corrupt, "TIFF palette image without a colour map");
        }
        eightBitMap = true;
        // All 2^bits colour map entries are checked. If none exceeds 255, the map is taken as
        // holding 8-bit values directly. Otherwise entries are scaled from 16 bits, so 65535
        // becomes 255.
        for (uint32_t i = 0; i < (1u << bits); ++i) {
            if (mapR[i] > 255 || mapG[i] > 255 || mapB[i] > 255) {
                eightBitMap = false;
                break;
            }
        }
    }

    const bool wide = bits == 16 && !cmyk; // CMYK is taken to 8 bits
    PixelLayout layout;
    int outChannels;
    if (palette) {
        layout = alpha ? PixelLayout::rgba8 : PixelLayout::rgb8;
        outChannels = alpha ? 4 : 3;
    } else if (gray) {
        layout = wide ? (alpha ? PixelLayout::grayAlpha16 : PixelLayout::gray16)
                      : (alpha ? PixelLayout::grayAlpha8 : PixelLayout::gray8);
        outChannels = alpha ? 2 : 1;
    } else if (cmyk) {
        layout = PixelLayout::cmyk8;
        outChannels = 4;
    } else {
        layout = wide ? (alpha ? PixelLayout::rgba16 : PixelLayout::rgb16)
                      : (alpha ? PixelLayout::rgba8 : PixelLayout::rgb8);
        outChannels = alpha ? 4 : 3;
    }

    // Unlike the TIFFRGBAImage path, the file's profile is always attached, since the output keeps
    // the file's colour model.
    ImageBuilder builder(f.width, f.height, layout, iccOf(tif));
    BandReader reader(tif, f, file);
    const int spp = f.samplesPerPixel;
    const int planes = reader.planes();
    // The largest sample value at this depth, e.g. 15 for 4 bits, and the mask for unpacking
    // sub-byte samples.
    const uint32_t maxValue = (1u << bits) - 1;
    std::vector<uint8_t> row8(size_t(f.width) * outChannels);
    std::vector<uint16_t> row16(wide ? size_t(f.width) * outChannels : 0);
    // Only bottom-left is flipped; every other orientation is stored as read.
    const bool flip = f.orientation == ORIENTATION_BOTLEFT;

    // Interleaved 8 or 16-bit samples with straight or no alpha are already the
    // builder's layout, which is the common case of every file we write.
    const bool samplesAsStored = planes == 1 && (bits == 8 || bits == 16) && !palette && !cmyk &&
                                 !associated && f.photometric != PHOTOMETRIC_MINISWHITE &&
                                 spp == outChannels;
    // Bands advance by `bandRows()`, which keeps each `y0` at a band start as `load` requires.
    for (uint32_t y0 = 0; y0 < f.height; y0 += reader.bandRows()) {
        reader.load(y0);
        const uint32_t rows = std::min(reader.bandRows(), f.height - y0);
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t y = y0 + r;
            if (samplesAsStored) {
                builder.putRow(flip ? f.height - 1 - y : y, reader.planeRow(0, r));
                continue;
            }
            // Separate planes index a sample by `x` alone; interleaved rows index it by x × spp +
            // s. Sub-byte samples are packed from the high bit. With 2 bits at index 5, bit 10
            // lies in byte 1 and is shifted right by 8 − 2 − 2 = 4 and masked with 3.
            auto sample = [&](uint32_t x, int s) -> uint32_t {
                const uint8_t* base = reader.planeRow(planes > 1 ? s : 0, r);
                const uint64_t index = planes > 1 ? x : uint64_t(x) * spp + s;
                if (bits == 8) {
                    return base[index];
                }
                if (bits == 16) {
                    uint16_t v;
                    // Copied rather than cast, since a 16-bit sample may sit at an odd address.
                    std::memcpy(&v, base + index * 2, 2);
                    return v;
                }
                const uint64_t bit = index * bits;
                return (base[bit >> 3] >> (8 - bits - (bit & 7))) & maxValue;
            };
            for (uint32_t x = 0; x < f.width; ++x) {
                if (palette) {
                    const uint32_t i = sample(x, 0);
                    uint8_t* o = &row8[size_t(x) * outChannels];
                    auto entry = [&](const uint16_t* map) {
                        return static_cast<uint8_t>(eightBitMap ? map[i] : map[i] * 255u / 65535u);
                    };
                    o[0] = entry(mapR), o[1] = entry(mapG), o[2] = entry(mapB);
                    if (alpha) {
                        // Palette alpha is scaled from its own depth to 8 bits: 4-bit 15 gives
                        // 255.
                        o[3] = static_cast<uint8_t>(sample(x, 1) * 255 / maxValue);
                    }
                    continue;
                }
                // Only the first `outChannels` samples are read, so extras beyond the colours and
                // alpha are skipped.
                for (int c = 0; c < outChannels; ++c) {
                    uint32_t v = sample(x, c);
                    // Min-is-white inverts the grey channel only, never alpha.
                    if (gray && c == 0 && f.photometric == PHOTOMETRIC_MINISWHITE) {
                        v = maxValue - v;
                    }
                    if (wide) {
                        row16[size_t(x) * outChannels + c] = static_cast<uint16_t>(v);
                    } else if (bits == 16) {
                        row8[size_t(x) * outChannels + c] =
                            static_cast<uint8_t>((v * 255 + 32767) / 65535);
                    } else {
                        // Depths below 8 are stretched to the full byte range: 2-bit value 1 gives
                        // 85.
                        row8[size_t(x) * outChannels + c] =
                            static_cast<uint8_t>(bits == 8 ? v : v * 255 / maxValue);
                    }
                }
            }
            // Unpremultiplication runs after the whole row is assembled, on every channel but the
            // last, which is alpha.
            if (associated) {
                if (wide) {
                    unpremultiply16(row16.data(), f.width, outChannels - 1);
                } else {
                    unpremultiply8(row8.data(), f.width, outChannels - 1);
                }
            }
            builder.putRow(flip ? f.height - 1 - y : y,
                           wide ? static_cast<const void*>(row16.data()) : row8.data());
        }
    }
    applyResolution(tif, builder);
    return builder.finish();
}

} // namespace

// Reads only the first directory's tags, with no pixel count or sample checks. Palette images
// report 8 bits because they decode to 8-bit RGB.
ImageInfo tiffInfo(std::span<const uint8_t> data) {
    MemoryFile file;
    auto tif = openForReading(file, data);
    const Form f = readForm(tif.get());
    ImageInfo info{NSBitmapImageFileType::tiff};
    info.pixelsWide = f.width;
    info.pixelsHigh = f.height;
    info.colorSpaceModel = modelOf(f);
    info.bitsPerSample = f.photometric == PHOTOMETRIC_PALETTE ? 8 : f.bitsPerSample;
    return info;
}

NSBitmapImageRepRef tiffDecode(std::span<const uint8_t> data, const ImageDecodingLimits& limits) {
    MemoryFile file;
    auto tif = openForReading(file, data);
    const Form f = readForm(tif.get());
    // The pixel count is checked before any buffer is sized from width and height.
    checkPixelCount(f.width, f.height, limits);
    // Zero or over-16 bit depths would break the `maxValue` shift and row sizes in `decodeOwn`.
    // Zero samples would make every row empty.
    if (f.bitsPerSample == 0 || f.bitsPerSample > 16 || f.samplesPerPixel == 0) {
        fail(Kind::corrupt, "Invalid TIFF sample description");
    }
    // Forms `ownReaderHandles` accepts are read band by band; the rest go through TIFFRGBAImage
    // with a whole-image raster.
    if (ownReaderHandles(f)) {
        return decodeOwn(tif.get(), f, file);
    }
    return decodeThroughRGBAImage(tif.get(), f, file);
}

} // namespace velmora::codec
