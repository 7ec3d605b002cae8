#include "Display/CanvasTexelSource.hpp"

namespace velmora::shaders::detail {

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

} // namespace velmora::shaders::detail
