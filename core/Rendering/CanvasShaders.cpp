#include "Rendering/CanvasShaders.hpp"

#include "foundation/FatalError.hpp"
#include "gpu/SIMD.hpp"
#include "gpu/cpu/KernelLibrary.hpp"
#include "gpu/cpu/PixelIO.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <mutex>
#include <optional>
#include <vector>
#include <xmmintrin.h>

namespace velmora {

namespace shaders {

namespace {

using v4f = float __attribute__((vector_size(16)));

// The widest footprint sampled texel by texel; wider ones take every n-th texel.
constexpr int64_t kMaxTaps = 24;
// Pixels ahead whose texels are fetched into the cache while this one is sampled:
// a turned canvas walks the texture diagonally, which the hardware does not predict.
constexpr int64_t kPrefetchDistance = 8;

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
int64_t index(double v) {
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

double fraction(double v) {
    return std::isfinite(v) ? v - static_cast<double>(index(v)) : 0.0;
}

// The texel of pixel 0 when pixel k takes texel floor(x) + k all along the span: a
// step within a hair of one texel whose drift over the span never carries x's
// fraction across a texel edge (a canvas at 100 %, whose step is 1 only to float
// precision).
std::optional<int64_t> consecutiveTexels(double x, double dx, double dy, int64_t count) {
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

void nearest(const Source& s, double x, double y, double dx, double dy, int64_t count, float* out) {
    nearestTexels(s, x, y, dx, dy, count,
                  [&](int64_t k, const uint8_t* texel) { s.store(s.at(texel, 0), out + 4 * k); });
}

// Red and blue of an 8-bit pixel swapped.
inline uint32_t swapRedBlue(uint32_t p) {
    return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
}

// Colours as the float road stores them in 8 bits, red and blue swapped with `swap`.
void storeBytes(const float* rgba, int64_t count, bool swap, uint8_t* pixels) {
    for (int64_t k = 0; k < count; ++k) {
        const float* c = rgba + 4 * k;
        uint8_t* p = pixels + 4 * k;
        p[0] = cpu::unorm8(c[swap ? 2 : 0]);
        p[1] = cpu::unorm8(c[1]);
        p[2] = cpu::unorm8(c[swap ? 0 : 2]);
        p[3] = cpu::unorm8(c[3]);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
bool hasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// Eight pixels from their four texels each (8-bit, stored order) and weights, as
// bilinearInside computes them per channel and the float road stores them.
__attribute__((target("avx2"), always_inline)) inline __m256i
bilinear8(__m256i a, __m256i b, __m256i c, __m256i d, __m256 tx, __m256 ty, bool swap) {
    const __m256i mask = _mm256_set1_epi32(0xFF);
    __m256i out = _mm256_setzero_si256();
    for (int ch = 0; ch < 4; ++ch) {
        const __m128i shift = _mm_cvtsi32_si128(8 * ch);
        const __m256 va = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(a, shift), mask));
        const __m256 vb = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(b, shift), mask));
        const __m256 vc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(c, shift), mask));
        const __m256 vd = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(d, shift), mask));
        const __m256 top = _mm256_add_ps(va, _mm256_mul_ps(_mm256_sub_ps(vb, va), tx));
        const __m256 bottom = _mm256_add_ps(vc, _mm256_mul_ps(_mm256_sub_ps(vd, vc), tx));
        __m256 v = _mm256_mul_ps(_mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), ty)),
                                 _mm256_set1_ps(1.0f / 255.0f));
        v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
        const __m256i byte = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
        const int to = swap && ch != 1 && ch != 3 ? 2 - ch : ch;
        out = _mm256_or_si256(out, _mm256_sll_epi32(byte, _mm_cvtsi32_si128(8 * to)));
    }
    return out;
}

// The fractions of eight 32.32 positions (low halves of `p0` and `p1`, in order) as
// floats, each rounded once as the scalar conversion rounds it, times 2^-32.
__attribute__((target("avx2"), always_inline)) inline __m256 fractions8(__m256i p0, __m256i p1) {
    // The low words of both, in order.
    const __m256i low = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(p0), _mm256_castsi256_ps(p1),
                                              _MM_SHUFFLE(2, 0, 2, 0))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 high16 = _mm256_cvtepi32_ps(_mm256_srli_epi32(low, 16));
    const __m256 low16 = _mm256_cvtepi32_ps(_mm256_and_si256(low, _mm256_set1_epi32(0xFFFF)));
    return _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(high16, _mm256_set1_ps(65536.0f)), low16),
                         _mm256_set1_ps(1.0f / 4294967296.0f));
}

// The whole parts (high halves) of the same positions, in order.
__attribute__((target("avx2"), always_inline)) inline __m256i wholes8(__m256i p0, __m256i p1) {
    return _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(p0), _mm256_castsi256_ps(p1),
                                              _MM_SHUFFLE(3, 1, 3, 1))),
        _MM_SHUFFLE(3, 1, 2, 0));
}

// Eight texels from `row`: texel pick[j] for pixel j.
__attribute__((target("avx2"), always_inline)) inline __m256i pickedTexels(const uint8_t* row,
                                                                           __m256i pick) {
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)),
                                       pick);
}

// bilinearInside for pixels [k0, k1), eight at a time, written as the float road
// stores them: the same float operations per channel, in the same order. Along a
// row of the texture (no vertical step) eight pixels that meet at most eight texels
// pick them from two loads of each row; else each texel is gathered.
__attribute__((target("avx2"))) void bilinearInside8(const Source& s, double x, double y, double dx,
                                                     double dy, int64_t k0, int64_t k1, bool swap,
                                                     uint8_t* pixels) {
    constexpr double one = 4294967296.0;
    const int64_t sx = std::llround(dx * one), sy = std::llround(dy * one);
    const int64_t x0 = std::llround((x + dx * static_cast<double>(k0) - 0.5) * one);
    const int64_t y0 = std::llround((y + dy * static_cast<double>(k0) - 0.5) * one);
    const int64_t bpr = s.bytesPerRow;
    int64_t k = k0;
    if (sy == 0 && sx >= 0 && sx < (int64_t(7) << 32) / 8) {
        const uint8_t* row0 = s.data + (y0 >> 32) * bpr;
        const uint8_t* row1 = row0 + bpr;
        const __m256 ty =
            _mm256_set1_ps(static_cast<float>(static_cast<uint32_t>(y0)) * (1.0f / 4294967296.0f));
        __m256i p0 =
            _mm256_add_epi64(_mm256_set1_epi64x(x0), _mm256_setr_epi64x(0, sx, 2 * sx, 3 * sx));
        __m256i p1 = _mm256_add_epi64(p0, _mm256_set1_epi64x(4 * sx));
        const __m256i step = _mm256_set1_epi64x(8 * sx);
        for (; k + 8 <= k1; k += 8) {
            const int64_t first = (x0 + sx * (k - k0)) >> 32;
            // Texels [first, first + 9) of each row are read.
            if (first + 9 > s.width) {
                break;
            }
            const __m256i pick = _mm256_sub_epi32(wholes8(p0, p1), _mm256_set1_epi32(int(first)));
            const __m256i a = pickedTexels(row0 + 4 * first, pick);
            const __m256i b = pickedTexels(row0 + 4 * first + 4, pick);
            const __m256i c = pickedTexels(row1 + 4 * first, pick);
            const __m256i d = pickedTexels(row1 + 4 * first + 4, pick);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 4 * (k - k0)),
                                bilinear8(a, b, c, d, fractions8(p0, p1), ty, swap));
            p0 = _mm256_add_epi64(p0, step);
            p1 = _mm256_add_epi64(p1, step);
        }
    } else {
        const auto* r0 = reinterpret_cast<const int*>(s.data);
        const auto* r0b = reinterpret_cast<const int*>(s.data + 4);
        const auto* r1 = reinterpret_cast<const int*>(s.data + bpr);
        const auto* r1b = reinterpret_cast<const int*>(s.data + bpr + 4);
        alignas(32) int32_t offset[8];
        alignas(32) float fx[8], fy[8];
        for (; k + 8 <= k1; k += 8) {
            for (int j = 0; j < 8; ++j) {
                const int64_t i = k - k0 + j;
                const int64_t px = x0 + sx * i, py = y0 + sy * i;
                offset[j] = static_cast<int32_t>((py >> 32) * bpr + (px >> 32) * 4);
                fx[j] = static_cast<float>(static_cast<uint32_t>(px)) * (1.0f / 4294967296.0f);
                fy[j] = static_cast<float>(static_cast<uint32_t>(py)) * (1.0f / 4294967296.0f);
            }
            const __m256i at = _mm256_load_si256(reinterpret_cast<const __m256i*>(offset));
            const __m256i a = _mm256_i32gather_epi32(r0, at, 1);
            const __m256i b = _mm256_i32gather_epi32(r0b, at, 1);
            const __m256i c = _mm256_i32gather_epi32(r1, at, 1);
            const __m256i d = _mm256_i32gather_epi32(r1b, at, 1);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(pixels + 4 * (k - k0)),
                bilinear8(a, b, c, d, _mm256_load_ps(fx), _mm256_load_ps(fy), swap));
        }
    }
    // The last few on the same walk, one at a time.
    for (; k < k1; ++k) {
        const int64_t i = k - k0;
        const int64_t px = x0 + sx * i, py = y0 + sy * i;
        const uint8_t* t = s.data + (py >> 32) * bpr + (px >> 32) * 4;
        const float tx = static_cast<float>(static_cast<uint32_t>(px)) * (1.0f / 4294967296.0f);
        const float ty = static_cast<float>(static_cast<uint32_t>(py)) * (1.0f / 4294967296.0f);
        uint8_t* out = pixels + 4 * i;
        for (int ch = 0; ch < 4; ++ch) {
            const float va = t[ch], vb = t[4 + ch], vc = t[bpr + ch], vd = t[bpr + 4 + ch];
            const float top = va + (vb - va) * tx;
            const float bottom = vc + (vd - vc) * tx;
            const int to = swap && ch != 1 && ch != 3 ? 2 - ch : ch;
            out[to] = cpu::unorm8((top + (bottom - top) * ty) * (1.0f / 255.0f));
        }
    }
}
#endif

void bilinear(const Source& s, double x, double y, double dx, double dy, int64_t count,
              float* out) {
    for (int64_t k = 0; k < count; ++k) {
        const double ahead = static_cast<double>(k + kPrefetchDistance);
        const int64_t ax = s.cx(index(x + dx * ahead)) * s.bytesPerPixel;
        const int64_t ay = index(y + dy * ahead - 0.5);
        prefetch(s.row(s.cy(ay)) + ax);
        prefetch(s.row(s.cy(ay + 1)) + ax);
        const double fx = x + dx * static_cast<double>(k) - 0.5;
        const double fy = y + dy * static_cast<double>(k) - 0.5;
        const int64_t ix = index(fx), iy = index(fy);
        const float tx = static_cast<float>(fraction(fx)), ty = static_cast<float>(fraction(fy));
        const int64_t x0 = s.cx(ix), x1 = s.cx(ix + 1);
        const uint8_t* r0 = s.row(s.cy(iy));
        const uint8_t* r1 = s.row(s.cy(iy + 1));
        const v4f a = s.at(r0, x0), b = s.at(r0, x1), c = s.at(r1, x0), d = s.at(r1, x1);
        const v4f top = a + (b - a) * tx;
        const v4f bottom = c + (d - c) * tx;
        s.store(top + (bottom - top) * ty, out + 4 * k);
    }
}

// Bilinear for a span whose every sample lies between texel centres of an 8-bit
// texture: no clamping, positions in 32.32 fixed point.
// Bilinear for pixels [k0, k1) of a span, each of whose four texels lie inside an
// 8-bit texture: no clamping, positions in 32.32 fixed point.
template <bool Bgra>
void bilinearInside(const Source& s, double x, double y, double dx, double dy, int64_t k0,
                    int64_t k1, float* out) {
    constexpr double one = 4294967296.0;
    const int64_t sx = std::llround(dx * one), sy = std::llround(dy * one);
    const int64_t x0 = std::llround((x + dx * static_cast<double>(k0) - 0.5) * one);
    const int64_t y0 = std::llround((y + dy * static_cast<double>(k0) - 0.5) * one);
    const __m128 toUnit = _mm_set1_ps(1.0f / 255.0f);
    const int64_t bpr = s.bytesPerRow;
    for (int64_t k = k0; k < k1; ++k) {
        const int64_t i = k - k0;
        const int64_t ahead = std::min(i + kPrefetchDistance, k1 - 1 - k0);
        prefetch(s.data + ((y0 + sy * ahead) >> 32) * bpr + ((x0 + sx * ahead) >> 32) * 4);
        prefetch(s.data + ((y0 + sy * ahead) >> 32) * bpr + bpr + ((x0 + sx * ahead) >> 32) * 4);
        const int64_t px = x0 + sx * i, py = y0 + sy * i;
        const uint8_t* r0 = s.data + (py >> 32) * bpr + (px >> 32) * 4;
        const float tx = static_cast<float>(static_cast<uint32_t>(px)) * (1.0f / 4294967296.0f);
        const float ty = static_cast<float>(static_cast<uint32_t>(py)) * (1.0f / 4294967296.0f);
        const v4f a = load8(r0), b = load8(r0 + 4), c = load8(r0 + bpr), d = load8(r0 + bpr + 4);
        const v4f top = a + (b - a) * tx;
        const v4f bottom = c + (d - c) * tx;
        __m128 v = _mm_mul_ps(__m128(top + (bottom - top) * ty), toUnit);
        if constexpr (Bgra) {
            v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2));
        }
        _mm_storeu_ps(out + 4 * k, v);
    }
}

// Whether pixel k's four bilinear texels lie inside the texture, with a margin for
// the fixed-point walk.
bool bilinearInsideAt(const Source& s, double x, double y, double dx, double dy, int64_t k) {
    constexpr double margin = 1e-4;
    const double fx = x + dx * static_cast<double>(k) - 0.5;
    const double fy = y + dy * static_cast<double>(k) - 0.5;
    return fx >= margin && fy >= margin && fx < static_cast<double>(s.width - 1) - margin &&
           fy < static_cast<double>(s.height - 1) - margin;
}

// The pixels [k0, k1) of a span sampled clamp-free from inside the texture.
void bilinearInterval(const Source& s, double x, double y, double dx, double dy, int64_t& k0,
                      int64_t& k1, int64_t count) {
    k0 = 0, k1 = count;
    while (k0 < count && !bilinearInsideAt(s, x, y, dx, dy, k0)) {
        ++k0;
    }
    while (k1 > k0 && !bilinearInsideAt(s, x, y, dx, dy, k1 - 1)) {
        --k1;
    }
}

// Pixels along a straight span stay inside over one interval: sample that part
// clamp-free and the ends with clamping.
void bilinearSpan(const Source& s, double x, double y, double dx, double dy, int64_t count,
                  float* out) {
    if (!s.eightBit || !std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(x) ||
        !std::isfinite(y)) {
        bilinear(s, x, y, dx, dy, count, out);
        return;
    }
    int64_t k0 = 0, k1 = count;
    bilinearInterval(s, x, y, dx, dy, k0, k1, count);
    if (k0 > 0) {
        bilinear(s, x, y, dx, dy, k0, out);
    }
    if (k1 > k0) {
        s.bgra ? bilinearInside<true>(s, x, y, dx, dy, k0, k1, out)
               : bilinearInside<false>(s, x, y, dx, dy, k0, k1, out);
    }
    if (k1 < count) {
        const double at = static_cast<double>(k1);
        bilinear(s, x + dx * at, y + dy * at, dx, dy, count - k1, out + 4 * k1);
    }
}

// The cells of [lo, hi) along one axis: `n` samples `stride` texels apart from `first`,
// each weighted by the length of its cell inside the interval.
struct Axis {
    int64_t first = 0;
    int64_t stride = 1;
    int n = 0;
    std::array<int64_t, kMaxTaps + 2> texel{};
    std::array<float, kMaxTaps + 2> weight{};

    void cover(double lo, double hi, int64_t limit) {
        first = index(lo);
        const int64_t last = index(std::nextafter(hi, lo)); // the texel holding hi, exclusive
        const int64_t span = std::max<int64_t>(1, last - first + 1);
        stride = (span + kMaxTaps - 1) / kMaxTaps;
        n = static_cast<int>((span + stride - 1) / stride);
        for (int k = 0; k < n; ++k) {
            const double c0 = static_cast<double>(first + k * stride);
            const double c1 = c0 + static_cast<double>(stride);
            weight[static_cast<size_t>(k)] =
                static_cast<float>(std::max(0.0, std::min(c1, hi) - std::max(c0, lo)));
            const int64_t centre = first + k * stride + stride / 2;
            texel[static_cast<size_t>(k)] = std::clamp<int64_t>(centre, 0, limit - 1);
        }
    }
};

void areaAnywhere(const Source& s, double x, double y, double dx, double dy, int64_t count,
                  float* out) {
    // The pixel's footprint as an axis-aligned square of the same size.
    const double half = 0.5 * std::hypot(dx, dy);
    const float norm = static_cast<float>(1.0 / (4.0 * half * half));
    Axis ax, ay;
    for (int64_t k = 0; k < count; ++k) {
        const double px = x + dx * static_cast<double>(k), py = y + dy * static_cast<double>(k);
        ax.cover(px - half, px + half, s.width);
        ay.cover(py - half, py + half, s.height);
        v4f sum{0, 0, 0, 0};
        for (int j = 0; j < ay.n; ++j) {
            const uint8_t* row = s.row(ay.texel[static_cast<size_t>(j)]);
            v4f line{0, 0, 0, 0};
            for (int i = 0; i < ax.n; ++i) {
                line +=
                    s.at(row, ax.texel[static_cast<size_t>(i)]) * ax.weight[static_cast<size_t>(i)];
            }
            sum += line * ay.weight[static_cast<size_t>(j)];
        }
        s.store(sum * norm, out + 4 * k);
    }
}

// One footprint wholly inside an 8-bit texture and at most kMaxTaps wide: whole
// texels inside, the two edge texels of each axis by the part covered.
struct Footprint {
    int64_t i0, j0;
    int nx, ny;
    float wx0, wx1, wy0, wy1;

    // False when the footprint needs clamping or striding.
    bool cover(double px, double py, double half, int64_t width, int64_t height) {
        const double xa = px - half, xb = px + half, ya = py - half, yb = py + half;
        if (!(xa >= 0 && ya >= 0 && xb < double(width) && yb < double(height))) {
            return false;
        }
        i0 = int64_t(xa), j0 = int64_t(ya);
        const int64_t i1 = int64_t(xb), j1 = int64_t(yb);
        nx = int(i1 - i0 + 1), ny = int(j1 - j0 + 1);
        if (nx > kMaxTaps || ny > kMaxTaps) {
            return false;
        }
        wx0 = nx == 1 ? float(xb - xa) : float(double(i0 + 1) - xa);
        wx1 = float(xb - double(i1));
        wy0 = ny == 1 ? float(yb - ya) : float(double(j0 + 1) - ya);
        wy1 = float(yb - double(j1));
        return true;
    }
};

inline v4f rowSum(const uint8_t* r, int n, float w0, float w1) {
    v4f acc = load8(r) * w0;
    if (n > 1) {
        acc += load8(r + 4 * (n - 1)) * w1;
        for (int i = 1; i < n - 1; ++i) {
            acc += load8(r + 4 * i);
        }
    }
    return acc;
}

void area(const Source& s, double x, double y, double dx, double dy, int64_t count, float* out) {
    const double half = 0.5 * std::hypot(dx, dy);
    if (!s.eightBit) {
        areaAnywhere(s, x, y, dx, dy, count, out);
        return;
    }
    const float norm = static_cast<float>(1.0 / (4.0 * half * half));
    for (int64_t k = 0; k < count; ++k) {
        const double ahead = static_cast<double>(k + kPrefetchDistance);
        Footprint next;
        if (next.cover(x + dx * ahead, y + dy * ahead, half, s.width, s.height)) {
            const uint8_t* r = s.row(next.j0) + next.i0 * 4;
            for (int j = 0; j < next.ny; ++j, r += s.bytesPerRow) {
                prefetch(r);
                prefetch(r + 4 * (next.nx - 1));
            }
        }
        const double px = x + dx * static_cast<double>(k), py = y + dy * static_cast<double>(k);
        Footprint f;
        if (!f.cover(px, py, half, s.width, s.height)) {
            areaAnywhere(s, px, py, dx, dy, 1, out + 4 * k);
            continue;
        }
        const uint8_t* r = s.row(f.j0) + f.i0 * 4;
        v4f sum = rowSum(r, f.nx, f.wx0, f.wx1) * f.wy0;
        if (f.ny > 1) {
            sum += rowSum(r + (f.ny - 1) * s.bytesPerRow, f.nx, f.wx0, f.wx1) * f.wy1;
            for (int j = 1; j < f.ny - 1; ++j) {
                sum += rowSum(r + j * s.bytesPerRow, f.nx, f.wx0, f.wx1);
            }
        }
        s.store(sum * norm, out + 4 * k);
    }
}

// bilinearSpan written as the float road stores it in 8 bits; false where the
// vector road is missing.
bool bilinearSpan8(const Source& s, double x, double y, double dx, double dy, int64_t count,
                   bool bgra, uint8_t* pixels) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (!hasAvx2() || !std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(x) ||
        !std::isfinite(y) || s.bytesPerRow * s.height > int64_t(INT32_MAX)) {
        return false;
    }
    int64_t k0 = 0, k1 = count;
    bilinearInterval(s, x, y, dx, dy, k0, k1, count);
    // The clamped ends through the float road, each as one span as bilinearSpan samples it.
    const auto clamped = [&](int64_t from, int64_t to) {
        if (to <= from) {
            return;
        }
        std::vector<float> rgba(static_cast<size_t>(4 * (to - from)));
        const double at = static_cast<double>(from);
        bilinear(s, from == 0 ? x : x + dx * at, from == 0 ? y : y + dy * at, dx, dy, to - from,
                 rgba.data());
        storeBytes(rgba.data(), to - from, bgra, pixels + 4 * from);
    };
    clamped(0, k0);
    if (k1 > k0) {
        bilinearInside8(s, x, y, dx, dy, k0, k1, s.bgra != bgra, pixels + 4 * k0);
    }
    clamped(k1, count);
    return true;
#else
    (void)s, (void)x, (void)y, (void)dx, (void)dy, (void)count, (void)bgra, (void)pixels;
    return false;
#endif
}

} // namespace

Sampling samplingFor(double dx, double dy, bool magnified) {
    if (magnified) {
        return Sampling::nearest;
    }
    const double length = std::hypot(dx, dy);
    constexpr double tolerance = 1e-4;
    const bool axisAligned = std::fabs(dx) < tolerance || std::fabs(dy) < tolerance;
    if (axisAligned && std::fabs(length - 1.0) < tolerance) {
        return Sampling::nearest;
    }
    return length > 1.0 + tolerance ? Sampling::area : Sampling::bilinear;
}

void sampleSpan(const MTLTextureContents& texture, double x, double y, double dx, double dy,
                int64_t count, Sampling sampling, float* rgba) {
    const Source s(texture);
    switch (sampling) {
    case Sampling::nearest:
        nearest(s, x, y, dx, dy, count, rgba);
        break;
    case Sampling::bilinear:
        bilinearSpan(s, x, y, dx, dy, count, rgba);
        break;
    case Sampling::area:
        if (!std::isfinite(dx) || !std::isfinite(dy)) {
            nearest(s, x, y, 0, 0, count, rgba);
        } else {
            area(s, x, y, dx, dy, count, rgba);
        }
        break;
    }
}

bool sampleSpan8(const MTLTextureContents& texture, double x, double y, double dx, double dy,
                 int64_t count, Sampling sampling, bool bgra, uint8_t* pixels) {
    const Source s(texture);
    if (!s.eightBit) {
        return false;
    }
    if (sampling == Sampling::bilinear) {
        return bilinearSpan8(s, x, y, dx, dy, count, bgra, pixels);
    }
    // An 8-bit texel goes through the float road as v / 255 and comes back as v.
    if (sampling != Sampling::nearest) {
        return false;
    }
    const bool swap = s.bgra != bgra;
    if (const auto first = consecutiveTexels(x, dx, dy, count);
        first && *first >= 0 && *first + count <= s.width) {
        const uint8_t* row = s.row(s.cy(index(y))) + *first * 4;
        if (!swap) {
            std::memcpy(pixels, row, static_cast<size_t>(count) * 4);
            return true;
        }
        for (int64_t k = 0; k < count; ++k) {
            uint32_t p;
            std::memcpy(&p, row + 4 * k, 4);
            p = swapRedBlue(p);
            std::memcpy(pixels + 4 * k, &p, 4);
        }
        return true;
    }
    nearestTexels(s, x, y, dx, dy, count, [&](int64_t k, const uint8_t* texel) {
        uint32_t p;
        std::memcpy(&p, texel, 4);
        p = swap ? swapRedBlue(p) : p;
        std::memcpy(pixels + 4 * k, &p, 4);
    });
    return true;
}

} // namespace shaders

namespace {

cpu::VertexOut vertexFunc(const cpu::ArgumentTable& table, uint32_t vertexID) {
    const auto v = table.element<Vertex>(0, vertexID);
    const auto viewport = table.bytesAs<SIMD2<int32_t>>(1);
    const auto m = table.bytesAs<simd_float3x3>(2);
    const float x = v.position[0], y = v.position[1];
    const float fx = m.columns[0][0] * x + m.columns[1][0] * y + m.columns[2][0];
    const float fy = m.columns[0][1] * x + m.columns[1][1] * y + m.columns[2][1];
    cpu::VertexOut out;
    out.position = {2.0f * fx / static_cast<float>(viewport.x) - 1.0f,
                    2.0f * fy / static_cast<float>(viewport.y) - 1.0f, 0.0f, 1.0f};
    out.varyings[0] = v.textureCoordinate[0];
    out.varyings[1] = v.textureCoordinate[1];
    return out;
}

bool fragmentFunc8(const cpu::ArgumentTable& table, const cpu::FragmentSpan& span, bool bgra,
                   uint8_t* pixels) {
    const auto texture = table.textureForReading(1);
    const bool magnified = table.bytesAs<uint8_t>(0) != 0;
    const double w = static_cast<double>(texture.width), h = static_cast<double>(texture.height);
    const double x = span.varyings[0] * w, y = span.varyings[1] * h;
    const double dx = span.varyingsStepX[0] * w, dy = span.varyingsStepX[1] * h;
    return shaders::sampleSpan8(texture, x, y, dx, dy, span.count,
                                shaders::samplingFor(dx, dy, magnified), bgra, pixels);
}

void fragmentFunc(const cpu::ArgumentTable& table, const cpu::FragmentSpan& span, float* rgba) {
    const auto texture = table.textureForReading(1);
    const bool magnified = table.bytesAs<uint8_t>(0) != 0;
    const double w = static_cast<double>(texture.width), h = static_cast<double>(texture.height);
    const double x = span.varyings[0] * w, y = span.varyings[1] * h;
    const double dx = span.varyingsStepX[0] * w, dy = span.varyingsStepX[1] * h;
    shaders::sampleSpan(texture, x, y, dx, dy, span.count, shaders::samplingFor(dx, dy, magnified),
                        rgba);
}

} // namespace

void registerCanvasShaders() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& library = cpu::KernelLibrary::shared();
        library.addVertexFunction("vertexFunc", vertexFunc, 2);
        // Texel (i, j) of texture 1 around the pixel's point: bilinear reaches 1.5 texels,
        // the area filter half a step and its strided taps a little more.
        library.addFragmentFunction("fragmentFunc", fragmentFunc,
                                    cpu::FragmentFootprint{1, 0, 1, 2.0, 0.75}, fragmentFunc8);
    });
}

} // namespace velmora
