// The canvas shaders' road straight into 8-bit pixels: the bytes the float road
// would store, without its floats where a texel is copied or a vector unit blends.
#include "Display/CanvasShaders.hpp"
#include "Display/CanvasTexelSource.hpp"

#include <climits>
#include <immintrin.h>
#include <vector>

namespace velmora::shaders {

namespace {

using namespace detail;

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

} // namespace velmora::shaders
