#pragma once

#include "Strokes/DotDesc.hpp"
#include "gpu/MTLTexture.hpp"

#include <algorithm>
#include <cstdint>

// One dot of a brush stamped into a stroke's float pixels, row by row, with an
// AVX2 path picked at run time beside the baseline.
namespace velmora::stamping {

// Half-open pixel rectangle.
struct Rect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
};

inline Rect rectOf(const MTLRegion& r) {
    return {r.origin.x, r.origin.y, r.origin.x + r.size.width, r.origin.y + r.size.height};
}

inline Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

struct Dab {
    float cx, cy;
    float inner;    // full coverage up to here (before the falloff)
    float outer;    // no coverage from here on
    float invWidth; // 1 / (outer - inner), the falloff's width being at least 1
    float alpha;
    float color[4];
    Rect box;
};

// None for a dot that cannot change any pixel.
bool makeDab(const DotDesc& dot, Dab& dab);

// The dab's pixels inside `clip`, in place: each pixel's alpha only rises.
void stampDab(const Dab& dab, const Rect& clip, const MTLTextureContents& target);

// Whether stamping takes the AVX2 path on this processor.
bool stampsWithAvx2();

} // namespace velmora::stamping
