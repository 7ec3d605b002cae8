// One tile's composite run block by block, and the leaves it reads straight from memory.
#pragma once

#include "Compositing/TileComposite.hpp"
#include "foundation/FatalError.hpp"
#include "imaging/ImageNode.hpp"
#include "imaging/ImagingGeometry.hpp"
#include "imaging/PixelStorage.hpp"
#include "imaging/TileBuffer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class ZeroTiles;

// 8-bit straight pixels of a texture, addressed in tile coordinates.
struct Plane {
    imaging::MutablePixelStorage storage;
    int64_t x = 0, y = 0;

    std::byte* at(int64_t px, int64_t py) const {
        return storage.base + size_t(py + y) * storage.bytesPerRow + size_t(px + x) * 4;
    }
};

// A leaf whose image is an 8-bit texture moved by whole pixels: blended
// row by row straight from its memory.
struct DirectLeaf {
    imaging::PixelStorage storage;
    imaging::PixelRect extent;
    bool premultiply = false;
    float scale = 1.0f;

    const std::byte* at(int64_t x, int64_t y) const {
        const int64_t r = y - extent.y;
        const int64_t row = storage.topRowFirst ? storage.height - 1 - r : r;
        return storage.base + size_t(row) * storage.bytesPerRow + size_t(x - extent.x) * 4;
    }
};

// The live picture of the active layer: a float stroke texture painted over
// (or erasing) the layer's 8-bit pixels. Where the stroke holds only zero bits
// either blend gives the layer's pixels unchanged (S + D·1, D·(1 − 0)), so
// those blocks read the layer directly, as any other layer.
struct StrokedLeaf {
    DirectLeaf layer;
    const imaging::ImageNode* layerNode = nullptr;
    imaging::PixelStorage stroke;
    imaging::PixelRect strokeExtent;
    const imaging::PixelSource* source = nullptr;
    // The stroke texture's tiles known to be clear, when prepared for it.
    const ZeroTiles* zeros = nullptr;
    // The part of the extent its writer may have painted: the rest is not read,
    // so a stroke texture's untouched memory stays unallocated.
    imaging::PixelRect strokePainted;

    // Defined in TileJob.cpp; inline for the reason TileJob's steps are.
    inline bool strokeEmptyIn(const imaging::PixelRect& r) const;
};

// A leaf of one colour (the canvas's filled layer) whose premultiplied value
// is exactly what some straight 8-bit pixel loads as: blended as rows of that
// pixel, the same bits as the float road's fill.
struct ConstantLeaf {
    uint32_t pixel = 0;
    imaging::PixelRect extent;
};

struct Leaves {
    std::vector<std::optional<DirectLeaf>> direct;
    std::vector<std::optional<StrokedLeaf>> stroked;
    std::vector<std::optional<ConstantLeaf>> constant;
};

// The leaves of `step`'s tree in their numbered order, each recognised as one
// of the kinds read straight from memory where it is one.
void findDirectLeaves(const CompositeStep& step, Leaves& out);

class TileJob {
public:
    TileJob(const CompositeStep& root, size_t depths, Plane destination, bool stream, Leaves leaves)
        : root_(root), depths_(depths), destination_(destination), stream_(stream),
          leaves_(std::move(leaves)) {}

    void run(const imaging::PixelRect& r, imaging::ScratchArena& arena) const;

private:
    struct Block {
        std::vector<std::array<Plane, 2>> planes;
        std::vector<int> current;
        imaging::PixelRect r;

        const Plane& below(size_t depth) const {
            precondition(depth < planes.size(), "Intermediate depth out of range");
            return planes[depth][current[depth]];
        }
        const Plane& next(size_t depth) const { return planes[depth][1 - current[depth]]; }
        void flip(size_t depth) { current[depth] = 1 - current[depth]; }
    };

    // Defined in TileJob.cpp. Inline, as they run for every block and layer:
    // GCC calls a function of a position-independent library that is not
    // inline through the PLT, never inlining it.
    static inline void load(const Plane& plane, const imaging::PixelRect& r,
                            const imaging::TileBuffer& out);
    static inline void store(const imaging::TileBuffer& t, const Plane& plane,
                             const imaging::PixelRect& r, bool stream = false);
    inline void groupImage(const CompositeStep& group, size_t depth, Block& b,
                           const imaging::TileBuffer& out, imaging::ScratchArena& arena) const;
    inline void composeChildren(const CompositeStep& group, size_t depth, Block& b,
                                imaging::ScratchArena& arena) const;
    inline void blendRows(const CompositeStep& step, size_t depth, Block& b, bool premultiplyAbove,
                          float scale, const std::function<const std::byte*(int64_t)>& above) const;
    inline const DirectLeaf* directIn(const CompositeStep& step, const imaging::PixelRect& r) const;
    inline const DirectLeaf* directOver(const CompositeStep& step,
                                        const imaging::PixelRect& r) const;
    static inline bool keepsBelowWhereEmpty(const CompositeStep& step);
    inline void blendPart(const CompositeStep& step, size_t depth, Block& b, const DirectLeaf& leaf,
                          const imaging::PixelRect& in) const;
    inline void blendStep(const CompositeStep& step, size_t depth, bool first, Block& b,
                          imaging::ScratchArena& arena) const;

    const CompositeStep& root_;
    size_t depths_;
    Plane destination_;
    bool stream_;
    Leaves leaves_;
};

} // namespace velmora
