// Finding a tile's leaves read straight from memory, and compositing a tile block by block.
#include "Compositing/TileJob.hpp"

#include "Compositing/ZeroTiles.hpp"
#include "foundation/FatalError.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace velmora {

using imaging::PixelRect;
using imaging::ScratchArena;
using imaging::ScratchScope;
using imaging::TileBuffer;
namespace kernels = imaging::kernels;

// Clips `r` to the part of the stroke that may be painted; an empty clip or a stroke with no
// memory counts as clear. Otherwise the zero-tile marks are asked first, in stroke texture pixels
// with rows as stored. Rows are scanned only when the marks cannot vouch for every tile.
bool StrokedLeaf::strokeEmptyIn(const PixelRect& r) const {
    const PixelRect inside = imaging::intersection(r, strokePainted);
    if (inside.isEmpty() || stroke.base == nullptr) {
        return true;
    }
    if (zeros != nullptr && zeros->allZeroIn({inside.x - strokeExtent.x, inside.y - strokeExtent.y,
                                              inside.width, inside.height})) {
        return true;
    }
    // Each row of the clip is mapped to its stored row, flipped when the texture is stored top row
    // first. The pointer then skips 16 bytes a pixel, which is the size of rgba32Float.
    for (int64_t y = inside.y; y < inside.maxY(); ++y) {
        const int64_t ry = y - strokeExtent.y;
        const int64_t row = stroke.topRowFirst ? stroke.height - 1 - ry : ry;
        const std::byte* p =
            stroke.base + size_t(row) * stroke.bytesPerRow + size_t(inside.x - strokeExtent.x) * 16;
        uint64_t bits = 0;
        // Each float pixel is two 8-byte words, so a clip 3 pixels wide ORs 6 words. Any set bit
        // counts as painted, including a negative zero.
        for (size_t i = 0; i < size_t(inside.width) * 2; ++i) {
            uint64_t w;
            std::memcpy(&w, p + 8 * i, 8);
            bits |= w;
        }
        // The scan stops at the first row holding a set bit. It runs to the end only when the
        // whole clip is clear.
        if (bits != 0) {
            return false;
        }
    }
    return true;
}

namespace {

// Accepts only a node with a direct source whose storage has memory in rgba8. The extent places
// the source's own size at its whole-pixel offset (dx, dy), and the source's premultiply flag and
// scale are carried through unchanged.
std::optional<DirectLeaf> directLeaf(const imaging::ImageNode& node) {
    const auto direct = node.directSource();
    if (!direct) {
        return std::nullopt;
    }
    const imaging::PixelStorage s = direct->source->storage();
    if (s.base == nullptr || s.format != imaging::StorageFormat::rgba8) {
        return std::nullopt;
    }
    return DirectLeaf{
        s, {direct->dx, direct->dy, s.width, s.height}, direct->premultiply, direct->scale};
}

std::optional<StrokedLeaf> strokedLeaf(const CompositeStep& step) {
    // The layer's opacity, applied over the blend, scales the layer alone
    // where the stroke is clear.
    const imaging::ImageNode* image = step.image.get();
    // At most one scaled input is peeled off. Its scale becomes the layer's opacity and replaces
    // the leaf's own scale below.
    float opacity = 1.0f;
    if (const auto scaled = image->scaledInput()) {
        image = scaled->image;
        opacity = scaled->scale;
    }
    const auto inputs = image->blendInputs();
    if (!inputs) {
        return std::nullopt;
    }
    using kernels::BlendOp;
    // With source over, the stroke is the foreground painted over the layer. With source out, it
    // is the background that erases it. Any other operation yields null and the step is not a
    // stroked leaf.
    const imaging::ImageNode* strokeNode = inputs->op == BlendOp::sourceOver  ? inputs->foreground
                                           : inputs->op == BlendOp::sourceOut ? inputs->background
                                                                              : nullptr;
    const imaging::ImageNode* layerNode =
        strokeNode == inputs->foreground ? inputs->background : inputs->foreground;
    if (strokeNode == nullptr) {
        return std::nullopt;
    }
    auto layer = directLeaf(*layerNode);
    const auto stroke = strokeNode->directSource();
    // The layer's own scale must be 1 so that the peeled opacity can take its place without the
    // two being combined.
    if (!layer || !stroke || layer->scale != 1.0f) {
        return std::nullopt;
    }
    layer->scale = opacity;
    const imaging::PixelStorage s = stroke->source->storage();
    if (s.format != imaging::StorageFormat::rgba32Float) {
        return std::nullopt;
    }
    const PixelRect extent{stroke->dx, stroke->dy, s.width, s.height};
    PixelRect painted = extent;
    if (const auto bounds = stroke->source->nonZeroBounds()) {
        // nonZeroBounds counts rows as stored, so a texture stored top row first is flipped. For
        // example, height 100 with bounds y 10 and height 20 gives maxY 30 and a flipped y of 70.
        const int64_t y = s.topRowFirst ? s.height - bounds->maxY() : bounds->y;
        painted = imaging::intersection(
            extent, {extent.x + bounds->x, extent.y + y, bounds->width, bounds->height});
    }
    // The zero-tile marks start out null. strokeEmptyIn then always scans until marks are
    // attached.
    return StrokedLeaf{*layer, layerNode, s, extent, stroke->source, nullptr, painted};
}

std::optional<ConstantLeaf> constantLeaf(const imaging::ImageNode& node) {
    const auto fill = node.constantFill();
    if (!fill) {
        return std::nullopt;
    }
    // Searches all 256 byte values for one whose loaded value times `alpha` equals `wanted`
    // exactly, in float. The fill takes this route only when every channel hits some byte exactly.
    const auto byteFor = [](float wanted, float alpha) -> std::optional<uint32_t> {
        for (uint32_t v = 0; v < 256; ++v) {
            if (kernels::unorm8ToFloat(uint8_t(v)) * alpha == wanted) {
                return v;
            }
        }
        return std::nullopt;
    };
    const auto a = byteFor(fill->rgba[3], 1.0f);
    // Alpha is matched against 1 alone, and zero alpha is refused.
    if (!a || *a == 0) {
        return std::nullopt;
    }
    uint32_t pixel = *a << 24;
    for (int c = 0; c < 3; ++c) {
        // Colour channels are premultiplied in the fill, so each channel must equal some byte
        // times the loaded alpha. Channel c lands in bits 8c to 8c+7, with alpha in the top byte.
        const auto v = byteFor(fill->rgba[c], kernels::unorm8ToFloat(uint8_t(*a)));
        if (!v) {
            return std::nullopt;
        }
        pixel |= *v << (8 * c);
    }
    return ConstantLeaf{pixel, fill->extent};
}

} // namespace

// Walks the tree depth first and appends one entry per leaf to each of the three lists. The
// precondition requires leaf numbers to match this visiting order. At most one entry per leaf is
// engaged, tried in the order direct, then stroked, then constant.
void findDirectLeaves(const CompositeStep& step, Leaves& out) {
    if (step.isLeaf()) {
        precondition(step.leaf == out.direct.size(), "Leaves out of order");
        out.direct.push_back(directLeaf(*step.image));
        out.stroked.push_back(out.direct.back() ? std::nullopt : strokedLeaf(step));
        out.constant.push_back(out.direct.back() || out.stroked.back() ? std::nullopt
                                                                       : constantLeaf(*step.image));
        return;
    }
    for (const auto& child : step.children) {
        findDirectLeaves(child, out);
    }
}

// The scope returns every arena allocation made for this block when run ends.
void TileJob::run(const PixelRect& r, ScratchArena& arena) const {
    ScratchScope scope(arena);
    // Each depth's 8-bit pixels of this block stay in the worker's cache
    // from one step to the next instead of travelling through memory. Two
    // buffers a depth, so a step never writes the row it reads.
    Block block{std::vector<std::array<Plane, 2>>(depths_), std::vector<int>(depths_, 0), r};
    // Depth 0 gets no planes, since compositing starts at depth 1. Each plane is offset by the
    // block's origin, so `at` takes tile coordinates and touches only the block's own width ×
    // height bytes.
    for (size_t d = 1; d < depths_; ++d) {
        for (Plane& plane : block.planes[d]) {
            const TileBuffer bytes = arena.allocate(r.width, r.height);
            plane.storage.base = reinterpret_cast<std::byte*>(bytes.planes[0]);
            plane.storage.bytesPerRow = size_t(r.width) * 4;
            plane.x = -r.x;
            plane.y = -r.y;
        }
    }
    if (root_.visible && root_.opacity == 1) {
        // Reading the root's 8-bit result and writing it straight again
        // changes no bits but colour under zero alpha: one copy.
        composeChildren(root_, 1, block, arena);
        const Plane& result = block.below(1);
        for (int64_t j = 0; j < r.height; ++j) {
            kernels::restoreStraightRgba8(result.at(r.x, r.y + j), size_t(r.width),
                                          destination_.at(r.x, r.y + j), stream_);
        }
        return;
    }
    // This is the float road, taken when the root is hidden or partly opaque. groupImage applies
    // both, and store rounds the result once into the destination.
    const TileBuffer result = arena.allocate(r.width, r.height);
    groupImage(root_, 1, block, result, arena);
    store(result, destination_, r, stream_);
}

void TileJob::load(const Plane& plane, const PixelRect& r, const TileBuffer& out) {
    for (int64_t j = 0; j < r.height; ++j) {
        // Converts each 8-bit row of the plane into the four float channel rows of `out`.
        kernels::loadRow(plane.at(r.x, r.y + j), imaging::StorageFormat::rgba8, size_t(r.width),
                         true, out.row(0, j), out.row(1, j), out.row(2, j), out.row(3, j));
    }
}

void TileJob::store(const TileBuffer& t, const Plane& plane, const PixelRect& r, bool stream) {
    for (int64_t j = 0; j < r.height; ++j) {
        // Rounds the four float channels back to straight rgba8 row by row, passing the stream
        // flag through to the kernel.
        kernels::storeRow(t.row(0, j), t.row(1, j), t.row(2, j), t.row(3, j), size_t(r.width),
                          imaging::StorageFormat::rgba8, imaging::StoredAlpha::unpremultiplied,
                          plane.at(r.x, r.y + j), stream);
    }
}

// The group's children composited at `depth`, read back premultiplied,
// with the group's visibility and opacity applied.
void TileJob::groupImage(const CompositeStep& group, size_t depth, Block& b, const TileBuffer& out,
                         ScratchArena& arena) const {
    // The children are composited even when the group is hidden. The output is then cleared, so a
    // hidden group reads as transparency.
    composeChildren(group, depth, b, arena);
    if (!group.visible) {
        kernels::clear(out);
        return;
    }
    // After the children's flips, below(depth) is the plane holding the last child's result.
    load(b.below(depth), b.r, out);
    if (group.opacity != 1) {
        kernels::scale(out, group.opacity);
    }
}

void TileJob::composeChildren(const CompositeStep& group, size_t depth, Block& b,
                              ScratchArena& arena) const {
    for (size_t i = 0; i < group.children.size(); ++i) {
        // Only the first child is told it is first. It seeds or zeroes the depth's plane before
        // anything blends onto it.
        blendStep(group.children[i], depth, i == 0, b, arena);
    }
}

// One row pass over two 8-bit inputs, the same bits as the float road.
void TileJob::blendRows(const CompositeStep& step, size_t depth, Block& b, bool premultiplyAbove,
                        float scale, const std::function<const std::byte*(int64_t)>& above) const {
    const PixelRect& r = b.r;
    // `out` is the other plane of the same depth, so no row is ever read and written in place.
    const Plane &below = b.below(depth), &out = b.next(depth);
    for (int64_t j = 0; j < r.height; ++j) {
        const int64_t y = r.y + j;
        const kernels::RowInput a{above(y), premultiplyAbove, scale};
        const kernels::RowInput d{below.at(r.x, y), true, 1.0f};
        // Inverted steps swap source and destination. The layer then acts as the destination under
        // what lies below.
        kernels::blendRowRgba8(step.op, step.inverted ? d : a, step.inverted ? a : d,
                               size_t(r.width), imaging::StoredAlpha::unpremultiplied,
                               out.at(r.x, y));
    }
    // The flip makes the plane just written the one the next step reads as below.
    b.flip(depth);
}

// The leaf's 8-bit pixels when what it shows over `r` can be read straight
// from memory, where it has any.
const DirectLeaf* TileJob::directIn(const CompositeStep& step, const PixelRect& r) const {
    // A direct leaf always qualifies. A stroked leaf qualifies only where its stroke is clear, and
    // then its layer is returned, carrying the peeled opacity as its scale. The pointers returned
    // point into leaves_.
    if (const auto& direct = leaves_.direct[step.leaf]) {
        return &*direct;
    }
    if (const auto& stroked = leaves_.stroked[step.leaf]; stroked && stroked->strokeEmptyIn(r)) {
        return &stroked->layer;
    }
    return nullptr;
}

// The same, only where they cover all of `r`.
const DirectLeaf* TileJob::directOver(const CompositeStep& step, const PixelRect& r) const {
    const DirectLeaf* leaf = directIn(step, r);
    // The leaf covers the block only if clipping `r` to its extent leaves `r` unchanged.
    return leaf && imaging::intersection(r, leaf->extent) == r ? leaf : nullptr;
}

// Blending transparency gives back what lies below, bit for bit, in every
// mode of a layer (but for colour under zero alpha, which nothing reads);
// source out unswapped clears it.
bool TileJob::keepsBelowWhereEmpty(const CompositeStep& step) {
    // True for every operation except source out that is not inverted.
    return step.op != kernels::BlendOp::sourceOut || step.inverted;
}

// A leaf read straight from memory over part of the block: blended there,
// what lies below copied elsewhere.
void TileJob::blendPart(const CompositeStep& step, size_t depth, Block& b, const DirectLeaf& leaf,
                        const PixelRect& in) const {
    // Rows outside `in` are copied whole. Inside, the left and right margins are copied and only
    // `in` is blended. For example, a block spanning x 0 to 64 with `in` spanning 16 to 48 copies
    // 16 pixels, blends 32 and copies 16.
    const PixelRect& r = b.r;
    const Plane &below = b.below(depth), &out = b.next(depth);
    const auto keep = [&](int64_t x0, int64_t x1, int64_t y) {
        // Empty margins, where `in` touches the block's edge, copy nothing.
        if (x1 > x0) {
            std::memcpy(out.at(x0, y), below.at(x0, y), size_t(x1 - x0) * 4);
        }
    };
    for (int64_t y = r.y; y < r.maxY(); ++y) {
        if (y < in.y || y >= in.maxY()) {
            keep(r.x, r.maxX(), y);
            continue;
        }
        keep(r.x, in.x, y);
        const kernels::RowInput a{leaf.at(in.x, y), leaf.premultiply, leaf.scale};
        const kernels::RowInput d{below.at(in.x, y), true, 1.0f};
        kernels::blendRowRgba8(step.op, step.inverted ? d : a, step.inverted ? a : d,
                               size_t(in.width), imaging::StoredAlpha::unpremultiplied,
                               out.at(in.x, y));
        keep(in.maxX(), r.maxX(), y);
    }
    // Flipping once covers both the copied and the blended pixels, since both were written to the
    // same plane.
    b.flip(depth);
}

// The step over what lies below it at `depth` (transparency for the
// first), rounded to 8 bits at that depth.
void TileJob::blendStep(const CompositeStep& step, size_t depth, bool first, Block& b,
                        ScratchArena& arena) const {
    const PixelRect& r = b.r;
    // A seed must be a leaf that directly covers the block with straight pixels, matching the
    // plane's straight rgba8. Its bytes become the depth's starting plane as they are, with no
    // blend and no flip.
    if (first && step.seed) {
        const DirectLeaf* leaf = step.isLeaf() ? directOver(step, r) : nullptr;
        precondition(leaf != nullptr && !leaf->premultiply,
                     "A seed must be a straight 8-bit texture over its blocks");
        const Plane& below = b.below(depth);
        for (int64_t j = 0; j < r.height; ++j) {
            std::memcpy(below.at(r.x, r.y + j), leaf->at(r.x, r.y + j), size_t(r.width) * 4);
        }
        return;
    }
    if (first) {
        // Zero bytes read as the transparent start, so the first step takes
        // the same one-pass roads as the others.
        const Plane& below = b.below(depth);
        for (int64_t j = 0; j < r.height; ++j) {
            std::memset(below.at(r.x, r.y + j), 0, size_t(r.width) * 4);
        }
    }
    // Only applies when blending transparency leaves below untouched, so the pixels outside the
    // layer can be skipped or copied.
    if (step.isLeaf() && keepsBelowWhereEmpty(step)) {
        if (imaging::intersection(r, step.image->pixelExtent()).isEmpty()) {
            // Returns without a flip, leaving below current and unchanged.
            return; // nothing of the layer reaches the block
        }
        if (const DirectLeaf* leaf = directIn(step, r)) {
            const PixelRect in = imaging::intersection(r, leaf->extent);
            // Partial coverage blends only the covered part. Full coverage falls through to
            // directOver, and an empty clip falls through to the slower roads.
            if (!in.isEmpty() && in != r) {
                blendPart(step, depth, b, *leaf, in);
                return;
            }
        }
    }
    if (const DirectLeaf* direct = step.isLeaf() ? directOver(step, r) : nullptr) {
        const DirectLeaf& leaf = *direct;
        blendRows(step, depth, b, leaf.premultiply, leaf.scale,
                  [&](int64_t y) { return leaf.at(r.x, y); });
        return;
    }
    // A constant fill taken this way must cover the whole block.
    if (const auto& fill = step.isLeaf() ? leaves_.constant[step.leaf] : std::nullopt;
        fill && imaging::intersection(r, fill->extent) == r) {
        ScratchScope scope(arena);
        // One row of the fill pixel, built once and handed out for every row. It is loaded with
        // premultiplying because the pixel is stored straight.
        auto* row = reinterpret_cast<std::byte*>(arena.allocate(r.width, 1).planes[0]);
        for (int64_t x = 0; x < r.width; ++x) {
            std::memcpy(row + 4 * x, &fill->pixel, 4);
        }
        blendRows(step, depth, b, true, 1.0f, [row](int64_t) { return row; });
        return;
    }
    // A visible group is composited one depth deeper. Its 8-bit result is then blended with its
    // opacity as the scale. A hidden group falls through to the float road, where groupImage
    // clears it.
    if (!step.isLeaf() && step.visible) {
        composeChildren(step, depth + 1, b, arena);
        const Plane& group = b.below(depth + 1);
        blendRows(step, depth, b, true, step.opacity, [&](int64_t y) { return group.at(r.x, y); });
        return;
    }
    ScratchScope scope(arena);
    const TileBuffer below = arena.allocate(r.width, r.height);
    const TileBuffer above = arena.allocate(r.width, r.height);
    if (step.isLeaf()) {
        // A block the stroke has not reached, partly outside the layer: the
        // layer alone, as in directOver.
        const auto& stroked = leaves_.stroked[step.leaf];
        // The layer node alone is rendered only when its scale is 1, because the node by itself
        // carries none of the peeled opacity.
        const imaging::ImageNode& image =
            stroked && stroked->layer.scale == 1.0f && stroked->strokeEmptyIn(r)
                ? *stroked->layerNode
                : *step.image;
        image.render(r, above, arena);
    } else {
        groupImage(step, depth + 1, b, above, arena);
    }
    load(b.below(depth), r, below);
    // kernels::blend writes into its second buffer, so the result is whichever buffer was passed
    // second.
    const TileBuffer& result = step.inverted ? above : below;
    if (step.inverted) {
        kernels::blend(step.op, below, above);
    } else {
        kernels::blend(step.op, above, below);
    }
    // Rounded to 8 bits into the other plane of this depth, then made current.
    store(result, b.next(depth), r);
    b.flip(depth);
}

} // namespace velmora
