// The steps of one tile's composite and the parts of the tile it covers.
#pragma once

#include "gpu/MTLGeometry.hpp"
#include "imaging/ImageNode.hpp"
#include "imaging/ImagingGeometry.hpp"
#include "imaging/PixelKernels.hpp"

#include <cstddef>
#include <vector>

namespace velmora {

class BlendKernel;

// One layer of a tile's composite, in tile coordinates. A leaf draws its
// image; a group draws its children over transparency one depth further
// down, then has its visibility and opacity applied like a layer's.
struct CompositeStep {
    imaging::kernels::BlendOp op = imaging::kernels::BlendOp::sourceOver;
    // The op with its inputs swapped (the eraser).
    bool inverted = false;
    imaging::NodeRef image; // leaves only
    size_t leaf = 0;        // leaves' order, numbered when encoded
    std::vector<CompositeStep> children;
    // A first child whose 8-bit texture holds the depth's state after the
    // siblings it stands for: copied as it is, not blended, so what follows
    // gives the same bits as after those siblings themselves.
    bool seed = false;
    bool visible = true;
    float opacity = 1;

    bool isLeaf() const { return children.empty(); }
    void setKernel(const BlendKernel& kernel);
};

// One tile's composite: the steps in tile coordinates, the tile, and the parts of
// it to composite (tile coordinates; none: all of it).
struct TileComposite {
    CompositeStep root;
    MTLRegion tile;
    std::vector<imaging::PixelRect> parts;
};

} // namespace velmora
