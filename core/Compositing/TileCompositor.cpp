// Tiles' composites as one host command whose blocks are shared out to the workers.
#include "Compositing/TileCompositor.hpp"

#include "Compositing/BlendKernel.hpp"
#include "Compositing/TileJob.hpp"
#include "Compositing/ZeroTiles.hpp"
#include "foundation/FatalError.hpp"
#include "gpu/cpu/Workers.hpp"
#include "imaging/TexturePixelSource.hpp"
#include "imaging/TileRenderer.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

using imaging::PixelRect;
namespace kernels = imaging::kernels;

// Only the built-in and inverted kernel kinds map to a step; an inverted one takes its subkernel's
// op and sets inverted so the blend swaps its inputs. Any other kind stops the program.
void CompositeStep::setKernel(const BlendKernel& kernel) {
    if (const auto* builtIn = dynamic_cast<const BuiltInBlendKernel*>(&kernel)) {
        op = builtIn->kernel()->op();
        inverted = false;
    } else if (const auto* swapped = dynamic_cast<const InvertedBlendKernel*>(&kernel)) {
        op = swapped->subkernel()->op();
        inverted = true;
    } else {
        fatalError("Internal inconcistency");
    }
}

namespace {

// Numbers leaves depth-first in child order, next carrying across siblings: a root with children
// leaf, group(leaf, leaf), leaf gives 0, 1, 2, 3.
void numberLeaves(CompositeStep& step, size_t& next) {
    if (step.isLeaf()) {
        step.leaf = next++;
        return;
    }
    for (auto& child : step.children) {
        numberLeaves(child, next);
    }
}

// Gathers the resources every leaf image reads, so the host command is handed them along with the
// intermediates and destination.
void collect(const CompositeStep& step, std::vector<std::shared_ptr<MTLResource>>& out) {
    if (step.image) {
        step.image->collectResources(out);
    }
    for (const auto& child : step.children) {
        collect(child, out);
    }
}

// The destination, of which only the tile's parts (tile coordinates) are written.
Plane planeOf(MTLTexture& texture, const MTLRegion& tile, const std::vector<PixelRect>& parts) {
    precondition(texture.pixelFormat() == MTLPixelFormat::rgba8Unorm,
                 "Compositing needs rgba8Unorm textures");
    // The bounding box of all parts: parts (0,0,64,64) and (128,32,32,32) give (0,0,160,64). Parts
    // is never empty here, since encodeTileComposites fills it before the command runs.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const PixelRect& part : parts) {
        x0 = std::min(x0, part.x), y0 = std::min(y0, part.y);
        x1 = std::max(x1, part.maxX()), y1 = std::max(y1, part.maxY());
    }
    const PixelRect written{x0, y0, x1 - x0, y1 - y0};
    // The storage covers only that box of the destination, placed at the tile's origin plus the
    // box's corner; the tile's origin goes alongside it.
    return {imaging::textureStorage(
                texture, imaging::StorageFormat::rgba8, imaging::StoredAlpha::unpremultiplied,
                MTLRegion{{tile.origin.x + written.x, tile.origin.y + written.y, 0},
                          {written.width, written.height, 1}}),
            tile.origin.x, tile.origin.y};
}

} // namespace

void encodeTileComposite(const CompositeStep& root, const MTLRegion& tile,
                         const std::vector<std::shared_ptr<MTLTexture>>& intermediates,
                         const std::shared_ptr<MTLTexture>& destination,
                         const std::shared_ptr<imaging::ScratchPool>& scratch,
                         MTLCommandBuffer& commandBuffer, std::vector<PixelRect> parts) {
    // One tile goes through the same path as many, as a single host command.
    std::vector<TileComposite> tiles;
    tiles.push_back({root, tile, std::move(parts)});
    encodeTileComposites(std::move(tiles), intermediates, destination, scratch, commandBuffer);
}

namespace {

// One block of a tile's part, in tile coordinates.
struct BlockRef {
    // Index into both the tiles and the jobs built from them.
    size_t job;
    // The block's rectangle in tile coordinates.
    PixelRect r;
};

// Blocks of each part on a grid fixed by the part alone, so any number of workers
// gives the same bits. A narrow part takes taller blocks of the same area: a
// block's set-up costs as much as a row of a wide one. Across tiles the blocks go
// by canvas row, so a worker reads each layer's rows on from where it left them
// and what the blends read ahead is its own next block.
std::vector<BlockRef> blocksOf(const std::vector<TileComposite>& tiles) {
    constexpr int64_t blockArea = imaging::renderTileWidth * imaging::renderTileHeight;
    std::vector<BlockRef> blocks;
    for (size_t k = 0; k < tiles.size(); ++k) {
        for (const PixelRect& part : tiles[k].parts) {
            // A part half as wide as renderTileWidth gets blocks twice renderTileHeight tall; a
            // part at least renderTileWidth wide gets blocks exactly one render tile in size.
            const int64_t bw = std::min(part.width, imaging::renderTileWidth);
            const int64_t bh = std::max(imaging::renderTileHeight, blockArea / bw);
            // Row by row within a part; blocks on the right and bottom edges are clipped by the
            // min terms.
            for (int64_t y = 0; y < part.height; y += bh) {
                for (int64_t x = 0; x < part.width; x += bw) {
                    blocks.push_back({k,
                                      {part.x + x, part.y + y, std::min(bw, part.width - x),
                                       std::min(bh, part.height - y)}});
                }
            }
        }
    }
    // With one tile the blocks stay in part order, unsorted.
    if (tiles.size() < 2) {
        return blocks;
    }
    // A stable counting sort by the canvas row a block starts on.
    const auto rowOf = [&](const BlockRef& b) { return tiles[b.job].tile.origin.y + b.r.y; };
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (const BlockRef& b : blocks) {
        low = std::min(low, rowOf(b));
        high = std::max(high, rowOf(b));
    }
    // A counting sort: counts go one slot up, prefix sums turn them into each row's first slot,
    // and placing in input order keeps it stable. Rows 0, 64, 0 give starts[0]=0 and starts[64]=2,
    // so the blocks land in slots 0, 2, 1.
    std::vector<size_t> starts(size_t(high - low) + 2, 0);
    for (const BlockRef& b : blocks) {
        ++starts[size_t(rowOf(b) - low) + 1];
    }
    for (size_t i = 1; i < starts.size(); ++i) {
        starts[i] += starts[i - 1];
    }
    std::vector<BlockRef> sorted(blocks.size());
    for (const BlockRef& b : blocks) {
        sorted[starts[size_t(rowOf(b) - low)]++] = b;
    }
    return sorted;
}

// Brings `zeros` up to the stroke texture the tiles read, if any, over the parts
// they composite, and hands it to the leaves that read that texture.
void prepareZeroTiles(ZeroTiles& zeros, const std::vector<TileComposite>& tiles,
                      std::vector<Leaves>& leaves) {
    // Only one stroke texture is handled: the first one found fixes it, and leaves reading any
    // other are skipped.
    std::shared_ptr<MTLTexture> texture;
    imaging::PixelStorage storage;
    std::vector<PixelRect> areas;
    for (size_t k = 0; k < tiles.size(); ++k) {
        for (const auto& stroked : leaves[k].stroked) {
            // Leaves without a stroke source, or whose resource is not a texture, are passed over.
            if (!stroked || stroked->source == nullptr) {
                continue;
            }
            auto t = std::dynamic_pointer_cast<MTLTexture>(stroked->source->resource());
            if (!t || (texture && t != texture)) {
                continue;
            }
            texture = std::move(t);
            storage = stroked->stroke;
            const PixelRect& e = stroked->strokeExtent;
            for (const PixelRect& part : tiles[k].parts) {
                const PixelRect a = imaging::intersection(part, stroked->strokePainted);
                if (!a.isEmpty()) {
                    // The painted area within the part, moved from tile coordinates to the stroke
                    // extent's: an area at (10,20) with the extent at (4,8) becomes (6,12).
                    areas.push_back({a.x - e.x, a.y - e.y, a.width, a.height});
                }
            }
        }
    }
    // With no stroke texture, zeros is left as it was and no leaf is given it.
    if (!texture) {
        return;
    }
    zeros.prepare(texture, storage, areas);
    // If zeros does not describe this texture after prepare, no leaf gets a pointer to it.
    if (!zeros.describes(texture.get())) {
        return;
    }
    for (Leaves& l : leaves) {
        for (auto& stroked : l.stroked) {
            if (stroked && stroked->source != nullptr &&
                stroked->source->resource().get() == texture.get()) {
                stroked->zeros = &zeros;
            }
        }
    }
}

} // namespace

void encodeTileComposites(std::vector<TileComposite> tiles,
                          const std::vector<std::shared_ptr<MTLTexture>>& intermediates,
                          const std::shared_ptr<MTLTexture>& destination,
                          const std::shared_ptr<imaging::ScratchPool>& scratch,
                          MTLCommandBuffer& commandBuffer,
                          const std::shared_ptr<ZeroTiles>& zeros) {
    // The command is handed the intermediates and destination as well as each leaf's resources.
    std::vector<std::shared_ptr<MTLResource>> resources(intermediates.begin(), intermediates.end());
    resources.push_back(destination);
    for (TileComposite& t : tiles) {
        const MTLRegion& tile = t.tile;
        for (const auto& texture : intermediates) {
            // The intermediates are never written here; they only bound the tile size.
            precondition(texture->width() >= tile.size.width &&
                             texture->height() >= tile.size.height,
                         "Intermediate texture smaller than a tile");
        }
        precondition(tile.origin.x >= 0 && tile.origin.y >= 0 &&
                         tile.origin.x + tile.size.width <= destination->width() &&
                         tile.origin.y + tile.size.height <= destination->height(),
                     "Tile outside the destination");
        const PixelRect whole{0, 0, tile.size.width, tile.size.height};
        // No parts means the whole tile; from here on every tile has at least one non-empty part,
        // which planeOf and blocksOf rely on.
        if (t.parts.empty()) {
            t.parts.push_back(whole);
        }
        for (const PixelRect& part : t.parts) {
            precondition(imaging::intersection(part, whole) == part && !part.isEmpty(),
                         "Part outside its tile");
        }
        collect(t.root, resources);
        size_t leaves = 0;
        // Each tile's leaves are numbered from zero before the tiles are shared read-only with the
        // command.
        numberLeaves(t.root, leaves);
    }
    auto shared = std::make_shared<const std::vector<TileComposite>>(std::move(tiles));
    commandBuffer.encodeHostCommand(
        "Composite tile",
        [shared, intermediates, destination, scratch, zeros] {
            const auto& tiles = *shared;
            // Direct leaves are found when the command runs on the timeline, not when it is
            // encoded.
            std::vector<Leaves> leaves(tiles.size());
            for (size_t k = 0; k < tiles.size(); ++k) {
                findDirectLeaves(tiles[k].root, leaves[k]);
            }
            // The lock lives to the end of the command, blocks included, so two composites sharing
            // one ZeroTiles never overlap; without zeros it stays empty.
            std::unique_lock<std::mutex> marks;
            if (zeros) {
                marks = std::unique_lock(zeros->mutex());
                prepareZeroTiles(*zeros, tiles, leaves);
            }
            std::vector<std::unique_ptr<TileJob>> jobs;
            for (size_t k = 0; k < tiles.size(); ++k) {
                int64_t area = 0;
                for (const PixelRect& part : tiles[k].parts) {
                    area += part.width * part.height;
                }
                // Large tiles are written past the caches: nothing reads them soon.
                const bool stream = area >= (int64_t(1) << 20);
                jobs.push_back(
                    std::make_unique<TileJob>(tiles[k].root, intermediates.size(),
                                              planeOf(*destination, tiles[k].tile, tiles[k].parts),
                                              stream, std::move(leaves[k])));
            }
            // Each block's job index matches jobs, which were pushed in tile order.
            const std::vector<BlockRef> blocks = blocksOf(tiles);
            cpu::parallelRows(
                0, int64_t(blocks.size()),
                [&](int64_t first, int64_t end) {
                    // Each band takes its own arena and runs its blocks in the sorted order, then
                    // returns the arena to the pool.
                    auto arena = scratch->acquire();
                    for (int64_t b = first; b != end; ++b) {
                        const BlockRef& block = blocks[size_t(b)];
                        jobs[block.job]->run(block.r, *arena);
                    }
                    // One fence a band for the rows streamed to the destination.
                    kernels::finishStreaming(true);
                    scratch->giveBack(std::move(arena));
                },
                4);
        },
        std::move(resources));
}

} // namespace velmora
