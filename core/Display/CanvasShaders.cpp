/*
 * CPU versions of the canvas display shaders. The vertex function maps each vertex through a 3 × 3
 * matrix into clip space. The fragment functions sample texture 1 along a span of pixels and lay
 * the result over white. samplingFor picks nearest, bilinear or area from each pixel's step in
 * texels, and sampleSpan dispatches on that choice. Bilinear samples the part of a span lying
 * inside an 8-bit texture in fixed point without clamping. Area sums exact footprints where they
 * fit and strided, clamped cells elsewhere. registerCanvasShaders adds both functions to the
 * shared kernel library once.
 */
#include "Display/CanvasShaders.hpp"

#include "Display/CanvasTexelSource.hpp"
#include "Extensions/NSBitmapImageRepExtensions.hpp"
#include "gpu/SIMD.hpp"
#include "gpu/cpu/KernelLibrary.hpp"
#include "gpu/cpu/PixelIO.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>
#include <mutex>
#include <xmmintrin.h>

namespace velmora {

namespace shaders {

namespace {

using namespace detail;

// The widest footprint sampled texel by texel; wider ones take every n-th texel.
constexpr int64_t kMaxTaps = 24;

void nearest(const Source& s, double x, double y, double dx, double dy, int64_t count, float* out) {
    // Each pixel's texel comes from nearestTexels and is converted through the source before being
    // stored as four floats.
    nearestTexels(s, x, y, dx, dy, count,
                  [&](int64_t k, const uint8_t* texel) { s.store(s.at(texel, 0), out + 4 * k); });
}

// Bilinear for pixels [k0, k1) of a span, each of whose four texels lie inside an
// 8-bit texture: no clamping, positions in 32.32 fixed point.
template <bool Bgra>
void bilinearInside(const Source& s, double x, double y, double dx, double dy, int64_t k0,
                    int64_t k1, float* out) {
    // Positions are in 32.32 fixed point and shifted back by half a texel. The integer part is
    // then the top-left texel of the 2 × 2 neighbourhood and the low word is the weight. For
    // example, x = 10.75 becomes 10.25: texel 10, with tx = 0.25.
    constexpr double one = 4294967296.0;
    const int64_t sx = std::llround(dx * one), sy = std::llround(dy * one);
    const int64_t x0 = std::llround((x + dx * static_cast<double>(k0) - 0.5) * one);
    const int64_t y0 = std::llround((y + dy * static_cast<double>(k0) - 0.5) * one);
    const __m128 toUnit = _mm_set1_ps(1.0f / 255.0f);
    const int64_t bpr = s.bytesPerRow;
    for (int64_t k = k0; k < k1; ++k) {
        const int64_t i = k - k0;
        // The prefetch target is capped at the run's last pixel, so it never points beyond what
        // this run reads.
        const int64_t ahead = std::min(i + kPrefetchDistance, k1 - 1 - k0);
        prefetch(s.data + ((y0 + sy * ahead) >> 32) * bpr + ((x0 + sx * ahead) >> 32) * 4);
        // The row below is fetched as well, since every sample reads two rows.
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
            // The shuffle takes lanes 2, 1, 0, 3, turning B, G, R, A into R, G, B, A.
            v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2));
        }
        _mm_storeu_ps(out + 4 * k, v);
    }
}

// Pixels along a straight span stay inside over one interval: sample that part
// clamp-free and the ends with clamping.
void bilinearSpan(const Source& s, double x, double y, double dx, double dy, int64_t count,
                  float* out) {
    // Non-8-bit textures and non-finite positions or steps all take the clamped sampler for the
    // whole span.
    if (!s.eightBit || !std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(x) ||
        !std::isfinite(y)) {
        bilinear(s, x, y, dx, dy, count, out);
        return;
    }
    int64_t k0 = 0, k1 = count;
    // Narrows [k0, k1) to the run whose four texels all lie inside. The pixels before and after it
    // are sampled with clamping.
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
        // The tail restarts at pixel k1's own position and writes from its slot onward.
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
        // Taking the texel just below `hi` means a `hi` exactly on a texel boundary does not add
        // the next texel.
        const int64_t last = index(std::nextafter(hi, lo)); // the texel holding hi, exclusive
        const int64_t span = std::max<int64_t>(1, last - first + 1);
        // The stride keeps at most kMaxTaps samples: a span of 50 texels gives stride 3 and 17
        // cells.
        stride = (span + kMaxTaps - 1) / kMaxTaps;
        n = static_cast<int>((span + stride - 1) / stride);
        for (int k = 0; k < n; ++k) {
            const double c0 = static_cast<double>(first + k * stride);
            const double c1 = c0 + static_cast<double>(stride);
            weight[static_cast<size_t>(k)] =
                static_cast<float>(std::max(0.0, std::min(c1, hi) - std::max(c0, lo)));
            const int64_t centre = first + k * stride + stride / 2;
            // Cells outside the texture repeat its edge texel but keep their weights, so the total
            // weight stays the footprint's length.
            texel[static_cast<size_t>(k)] = std::clamp<int64_t>(centre, 0, limit - 1);
        }
    }
};

void areaAnywhere(const Source& s, double x, double y, double dx, double dy, int64_t count,
                  float* out) {
    // The pixel's footprint as an axis-aligned square of the same size.
    const double half = 0.5 * std::hypot(dx, dy);
    // The square's side is 2·half, so its area is 4·half², and the weights summed over both axes
    // equal that area. A step of (2, 0) gives half 1 and a norm of 0.25.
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
        // Written negated so that a NaN position also fails. The upper edges are strict, so the
        // last texel index stays below the size.
        if (!(xa >= 0 && ya >= 0 && xb < double(width) && yb < double(height))) {
            return false;
        }
        i0 = int64_t(xa), j0 = int64_t(ya);
        const int64_t i1 = int64_t(xb), j1 = int64_t(yb);
        nx = int(i1 - i0 + 1), ny = int(j1 - j0 + 1);
        if (nx > kMaxTaps || ny > kMaxTaps) {
            return false;
        }
        // A footprint from 2.25 to 4.5 gives i0 2, i1 4 and nx 3. The edge weights are 0.75 and
        // 0.5 and the middle weight is 1, summing to the width of 2.25.
        wx0 = nx == 1 ? float(xb - xa) : float(double(i0 + 1) - xa);
        wx1 = float(xb - double(i1));
        wy0 = ny == 1 ? float(yb - ya) : float(double(j0 + 1) - ya);
        wy1 = float(yb - double(j1));
        return true;
    }
};

inline v4f rowSum(const uint8_t* r, int n, float w0, float w1) {
    // A single texel takes only w0, which already holds the whole width. Wider rows add the last
    // texel at w1 and the ones between at weight 1.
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
        // Prefetches the first and last texel of every row of the footprint lying
        // kPrefetchDistance pixels ahead, when that footprint fits the fast path.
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
            // A footprint needing clamping or striding is sampled alone, through the general path.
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

} // namespace

Sampling samplingFor(double dx, double dy, bool magnified) {
    if (magnified) {
        return Sampling::nearest;
    }
    // The step's length in texels per screen pixel. A step of (1, 0) gives nearest, (0.7, 0.7) has
    // length 0.99 and gives bilinear, and (2, 0) gives area.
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
            // Non-finite steps would poison the footprint sizes, so every pixel takes the nearest
            // texel at the span's start.
            nearest(s, x, y, 0, 0, count, rgba);
        } else {
            area(s, x, y, dx, dy, count, rgba);
        }
        break;
    }
}

} // namespace shaders

namespace {

cpu::VertexOut vertexFunc(const cpu::ArgumentTable& table, uint32_t vertexID) {
    // Buffer 0 holds the vertices, 1 the viewport size and 2 the matrix. The third column is the
    // translation, and the result is mapped from 0 to the viewport size onto −1 to 1.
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
    // Texture coordinates are scaled by the texture size into texel positions, and the per-pixel
    // steps come from the varyings' change along x.
    const double x = span.varyings[0] * w, y = span.varyings[1] * h;
    const double dx = span.varyingsStepX[0] * w, dy = span.varyingsStepX[1] * h;
    if (!shaders::sampleSpan8(texture, x, y, dx, dy, span.count,
                              shaders::samplingFor(dx, dy, magnified), bgra, pixels)) {
        // When the 8-bit sampler declines, the function returns false before any white is laid.
        return false;
    }
    layOverWhite(pixels, span.count);
    return true;
}

void fragmentFunc(const cpu::ArgumentTable& table, const cpu::FragmentSpan& span, float* rgba) {
    const auto texture = table.textureForReading(1);
    const bool magnified = table.bytesAs<uint8_t>(0) != 0;
    const double w = static_cast<double>(texture.width), h = static_cast<double>(texture.height);
    const double x = span.varyings[0] * w, y = span.varyings[1] * h;
    const double dx = span.varyingsStepX[0] * w, dy = span.varyingsStepX[1] * h;
    shaders::sampleSpan(texture, x, y, dx, dy, span.count, shaders::samplingFor(dx, dy, magnified),
                        rgba);
    // Where the layers leave the canvas transparent, even through its white
    // ground, it shows white, as its files without alpha do.
    for (int64_t k = 0; k < span.count; ++k) {
        float* p = rgba + 4 * k;
        const float a = p[3];
        // Opaque pixels are left as they are. Others get c·a + (1 − a) per channel: a = 0.25 over
        // a black colour gives 0.75.
        if (a < 1.0f) {
            p[0] = p[0] * a + (1.0f - a);
            p[1] = p[1] * a + (1.0f - a);
            p[2] = p[2] * a + (1.0f - a);
            p[3] = 1.0f;
        }
    }
}

} // namespace

void registerCanvasShaders() {
    // call_once adds the functions a single time, however many threads or repeated calls register
    // them.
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
