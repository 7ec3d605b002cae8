#pragma once

#include "Compositing/TileComposite.hpp"
#include "gpu/MTLCommandBuffer.hpp"
#include "gpu/MTLTexture.hpp"
#include "imaging/TileBuffer.hpp"

#include <memory>
#include <vector>

namespace velmora {

class ZeroTiles;

// Several tiles as one host command whose blocks are shared out together, so no
// worker waits at the end of each tile. `zeros`, when given, remembers between
// composites where the live stroke's texture is clear.
void encodeTileComposites(std::vector<TileComposite> tiles,
                          const std::vector<std::shared_ptr<MTLTexture>>& intermediates,
                          const std::shared_ptr<MTLTexture>& destination,
                          const std::shared_ptr<imaging::ScratchPool>& scratch,
                          MTLCommandBuffer& commandBuffer,
                          const std::shared_ptr<ZeroTiles>& zeros = nullptr);

// Composites one tile, one host command a tile. Every step is rounded to 8
// bits at its depth exactly as a render into that depth's intermediate
// texture would be, but block by block in each worker's cache, so a tile's
// layers are read once and only the root's result, at `origin` of the
// destination, reaches memory. The intermediates only bound the tile size.
// With `parts` (tile coordinates, inside the tile), only those rectangles are
// composited, as one host command.
void encodeTileComposite(const CompositeStep& root, const MTLRegion& tile,
                         const std::vector<std::shared_ptr<MTLTexture>>& intermediates,
                         const std::shared_ptr<MTLTexture>& destination,
                         const std::shared_ptr<imaging::ScratchPool>& scratch,
                         MTLCommandBuffer& commandBuffer,
                         std::vector<imaging::PixelRect> parts = {});

} // namespace velmora
