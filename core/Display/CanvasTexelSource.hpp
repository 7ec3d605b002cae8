// A canvas texture as the canvas shaders read it, and the walks along a span
// that their float and their 8-bit roads share.
#pragma once

#include "foundation/FatalError.hpp"
#include "gpu/MTLTexture.hpp"
#include "gpu/cpu/PixelIO.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <optional>
#include <xmmintrin.h>

namespace velmora::shaders::detail {

using v4f = float __attribute__((vector_size(16)));

// Pixels ahead whose texels are fetched into the cache while this one is sampled:
// a turned canvas walks the texture diagonally, which the hardware does not predict.
inline constexpr int64_t kPrefetchDistance = 8;

// Four 8-bit channels as floats 0 to 255.
inline v4f load8(const uint8_t* p) {
    uint32_t bits;
    std::memcpy(&bits, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i v =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(bits)), zero), zero);
    return v4f(_mm_cvtepi32_ps(v));
}

inline void prefetch(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// A texture as the sampler reads it: colour values 0 to 255, clamped to the edge.
struct Source {
    const uint8_t* data;
    int64_t bytesPerRow;
    int64_t width, height;
    int64_t bytesPerPixel;
    bool bgra;
    bool eightBit;
    cpu::PixelLayout layout;

    explicit Source(const MTLTextureContents& c)
        : data(c.data), bytesPerRow(c.bytesPerRow), width(c.width), height(c.height),
          bytesPerPixel(c.bytesPerPixel) {
        const auto l = cpu::pixelLayout(c.pixelFormat);
        precondition(l.has_value() && c.data != nullptr && width > 0 && height > 0,
                     "Texture cannot be sampled");
        layout = *l;
        eightBit = (c.pixelFormat == MTLPixelFormat::rgba8Unorm ||
                    c.pixelFormat == MTLPixelFormat::bgra8Unorm);
        bgra = c.pixelFormat == MTLPixelFormat::bgra8Unorm;
    }

    int64_t cx(int64_t x) const { return std::clamp<int64_t>(x, 0, width - 1); }
    int64_t cy(int64_t y) const { return std::clamp<int64_t>(y, 0, height - 1); }

    // Texel at clamped indices, in stored channel order for 8-bit formats.
    v4f at(const uint8_t* row, int64_t x) const {
        if (eightBit) {
            return load8(row + x * 4);
        }
        float f[4];
        cpu::loadRow(layout, row + x * bytesPerPixel, f, 1);
        return v4f{f[0], f[1], f[2], f[3]} * 255.0f;
    }
    const uint8_t* row(int64_t y) const { return data + y * bytesPerRow; }

    void store(v4f value, float* out) const {
        value *= 1.0f / 255.0f;
        if (bgra) {
            out[0] = value[2];
            out[1] = value[1];
            out[2] = value[0];
        } else {
            out[0] = value[0];
            out[1] = value[1];
            out[2] = value[2];
        }
        out[3] = value[3];
    }
};

// floor(v) as an index, NaN and huge values landing beyond the edges.
inline int64_t index(double v) {
    if (!(v > -1e9)) {
        return v > 0 ? int64_t(1e9) : int64_t(-1e9);
    }
    if (!(v < 1e9)) {
        return int64_t(1e9);
    }
    // floor without a library call: truncation, one down for negative fractions.
    const auto t = static_cast<int64_t>(v);
    return t - (v < static_cast<double>(t) ? 1 : 0);
}

inline double fraction(double v) {
    return std::isfinite(v) ? v - static_cast<double>(index(v)) : 0.0;
}

// The texel of pixel 0 when pixel k takes texel floor(x) + k all along the span: a
// step within a hair of one texel whose drift over the span never carries x's
// fraction across a texel edge (a canvas at 100 %, whose step is 1 only to float
// precision).
inline std::optional<int64_t> consecutiveTexels(double x, double dx, double dy, int64_t count) {
    if (dy != 0.0 || !(std::fabs(dx - 1.0) < 1e-6) || !(std::fabs(x) < 1e9) ||
        count >= int64_t(1e9)) {
        return std::nullopt;
    }
    const double f = fraction(x);
    const double drift = (dx - 1.0) * static_cast<double>(std::max<int64_t>(count - 1, 0));
    constexpr double margin = 1e-6;
    if (!(f + std::min(drift, 0.0) > margin && f + std::max(drift, 0.0) < 1.0 - margin)) {
        return std::nullopt;
    }
    return index(x);
}

// Calls take(k, texel) for every pixel of the span with the address of its nearest
// texel, clamped to the edge.
template <class Take>
void nearestTexels(const Source& s, double x, double y, double dx, double dy, int64_t count,
                   Take take) {
    if (const auto first = consecutiveTexels(x, dx, dy, count)) {
        const uint8_t* row = s.row(s.cy(index(y)));
        for (int64_t k = 0; k < count; ++k) {
            take(k, row + s.cx(*first + k) * s.bytesPerPixel);
        }
        return;
    }
    for (int64_t k = 0; k < count; ++k) {
        const double ahead = static_cast<double>(k + 2 * kPrefetchDistance);
        prefetch(s.row(s.cy(index(y + dy * ahead))) +
                 s.cx(index(x + dx * ahead)) * s.bytesPerPixel);
        const double px = x + dx * static_cast<double>(k), py = y + dy * static_cast<double>(k);
        take(k, s.row(s.cy(index(py))) + s.cx(index(px)) * s.bytesPerPixel);
    }
}

// Bilinear with clamping to the edge, pixel by pixel.
void bilinear(const Source& s, double x, double y, double dx, double dy, int64_t count, float* out);

// Whether pixel k's four bilinear texels lie inside the texture, with a margin for
// the fixed-point walk.
bool bilinearInsideAt(const Source& s, double x, double y, double dx, double dy, int64_t k);

// The pixels [k0, k1) of a span sampled clamp-free from inside the texture.
void bilinearInterval(const Source& s, double x, double y, double dx, double dy, int64_t& k0,
                      int64_t& k1, int64_t count);

} // namespace velmora::shaders::detail
