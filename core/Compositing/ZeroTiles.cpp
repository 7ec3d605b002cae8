/*
 * Keeps, for one texture, a mark per 64 × 64 tile saying unknown, zero or painted, from one
 * composite to the next. prepare starts over when the texture or its tile grid changes. Otherwise
 * it forgets only the tiles in the region the texture reports changed since the last generation,
 * then scans in parallel just the unknown tiles that the requested areas touch. allZeroIn answers
 * from the marks alone and never scans. describes tells whether the marks belong to a given
 * texture.
 */
#include "Compositing/ZeroTiles.hpp"

#include "gpu/cpu/Workers.hpp"

#include <algorithm>
#include <cstring>

namespace velmora {

using imaging::PixelRect;

void ZeroTiles::prepare(const std::shared_ptr<MTLTexture>& texture,
                        const imaging::PixelStorage& storage, const std::vector<PixelRect>& areas) {
    // Read before the changes: one made meanwhile is only asked about again.
    const uint64_t now = texture->contentGeneration();
    // Ceiling division, so a partial last tile gets a column: a width of 130 gives 3 columns.
    const int64_t columns = (storage.width + side - 1) / side;
    const int64_t rows = (storage.height + side - 1) / side;
    // Without memory, or stored top row first, the identity is dropped so describes answers false.
    // The marks themselves are left as they are.
    if (storage.base == nullptr || storage.topRowFirst) {
        identity_ = nullptr;
        texture_.reset();
        return;
    }
    // A different or expired texture, or a changed grid, marks every tile unknown.
    if (texture_.lock() != texture || columns != columns_ || rows != rows_) {
        texture_ = texture;
        identity_ = texture.get();
        columns_ = columns;
        rows_ = rows;
        marks_.assign(size_t(columns * rows), unknown);
    } else if (now != generation_) {
        // When no changed region is reported, every mark is forgotten.
        if (const auto changed = texture->changedSince(generation_)) {
            forget(
                {changed->origin.x, changed->origin.y, changed->size.width, changed->size.height});
        } else {
            std::fill(marks_.begin(), marks_.end(), unknown);
        }
    }
    generation_ = now;

    std::vector<int64_t> wanted;
    for (const PixelRect& area : areas) {
        const PixelRect r = imaging::intersection(area, {0, 0, storage.width, storage.height});
        if (r.isEmpty()) {
            continue;
        }
        // Runs from the tile holding the area's first pixel while a tile still starts before its
        // end. For example, x 60 with width 10 meets tiles 0 and 1.
        for (int64_t ty = r.y / side; ty * side < r.maxY(); ++ty) {
            for (int64_t tx = r.x / side; tx * side < r.maxX(); ++tx) {
                uint8_t& mark = marks_[size_t(ty * columns_ + tx)];
                if (mark == unknown) {
                    // Marking the tile before it is scanned also keeps overlapping areas from
                    // queuing it twice.
                    mark = painted; // until scanned; asked for once
                    wanted.push_back(ty * columns_ + tx);
                }
            }
        }
    }
    cpu::parallelRows(
        0, int64_t(wanted.size()),
        [&](int64_t first, int64_t end) {
            for (int64_t i = first; i < end; ++i) {
                const int64_t tile = wanted[size_t(i)];
                // Each index in `wanted` is distinct, so every worker writes only its own tiles'
                // marks.
                marks_[size_t(tile)] =
                    scan(storage, tile % columns_, tile / columns_) ? zero : painted;
            }
        },
        8);
}

bool ZeroTiles::describes(const MTLResource* texture) const {
    // A null texture never matches, even when no texture has been prepared.
    return texture != nullptr && texture == identity_;
}

bool ZeroTiles::allZeroIn(const PixelRect& r) const {
    if (r.isEmpty()) {
        return true;
    }
    // A rectangle reaching outside the grid is not known to be clear.
    if (r.x < 0 || r.y < 0 || r.maxX() > columns_ * side || r.maxY() > rows_ * side) {
        return false;
    }
    for (int64_t ty = r.y / side; ty * side < r.maxY(); ++ty) {
        for (int64_t tx = r.x / side; tx * side < r.maxX(); ++tx) {
            if (marks_[size_t(ty * columns_ + tx)] != zero) {
                return false;
            }
        }
    }
    return true;
}

void ZeroTiles::forget(const PixelRect& changed) {
    // Clipped to the grid, so a reported change beyond it forgets nothing there.
    const PixelRect r = imaging::intersection(changed, {0, 0, columns_ * side, rows_ * side});
    if (r.isEmpty()) {
        return;
    }
    for (int64_t ty = r.y / side; ty * side < r.maxY(); ++ty) {
        for (int64_t tx = r.x / side; tx * side < r.maxX(); ++tx) {
            marks_[size_t(ty * columns_ + tx)] = unknown;
        }
    }
}

bool ZeroTiles::scan(const imaging::PixelStorage& storage, int64_t column, int64_t row) const {
    const size_t pixelBytes = imaging::bytesPerPixel(storage.format);
    // The last column and row are clipped to the texture's size, so scanning never reads past its
    // pixels.
    const int64_t x0 = column * side, x1 = std::min(storage.width, x0 + side);
    const int64_t y1 = std::min(storage.height, (row + 1) * side);
    const size_t bytes = size_t(x1 - x0) * pixelBytes;
    for (int64_t y = row * side; y < y1; ++y) {
        const std::byte* p =
            storage.base + size_t(y) * storage.bytesPerRow + size_t(x0) * pixelBytes;
        uint64_t bits = 0;
        size_t i = 0;
        // Whole 8-byte words are ORed, then any leftover bytes. For example, 3 rgba8 pixels give
        // 12 bytes: one word and 4 bytes.
        for (; i + 8 <= bytes; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            bits |= w;
        }
        for (; i < bytes; ++i) {
            bits |= uint64_t(p[i]);
        }
        if (bits != 0) {
            return false;
        }
    }
    return true;
}

} // namespace velmora
