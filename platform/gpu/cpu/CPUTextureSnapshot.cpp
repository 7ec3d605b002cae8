/*
 * Keeps a read-only view of a texture's rows as they were when taken. It shares the texture's
 * memory and copies a band of rows only just before the texture writes into it. Each band has its
 * own mutex, an optional private copy, a mask of rows the reader has let go, and a gone flag. The
 * texture calls preserve before it writes and outlive when it is destroyed; readers call readRows
 * and letGo. A band whose rows have all been let go drops its copy, and its whole pages go back to
 * the system once the texture is gone and this snapshot holds the last reference.
 */
#include "gpu/cpu/CPUTextureSnapshot.hpp"

#include "foundation/FatalError.hpp"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace velmora::cpu {

// The band count rounds the height up to whole bands, so the last band may hold fewer rows.
CPUTextureSnapshot::CPUTextureSnapshot(const uint8_t* pixels, std::shared_ptr<const void> owner,
                                       int64_t bytesPerRow, int64_t width, int64_t height,
                                       MTLPixelFormat pixelFormat, int64_t bytesPerPixel)
    : MTLTextureSnapshot(width, height, pixelFormat, bytesPerPixel), pixels_(pixels),
      owner_(std::move(owner)), bytesPerRow_(bytesPerRow),
      bands_(new Band[size_t((height + bandRows - 1) / bandRows)]) {
    precondition(pixels_ != nullptr && bytesPerRow_ >= width * bytesPerPixel,
                 "A snapshot without pixels");
}

void CPUTextureSnapshot::preserve(int64_t y0, int64_t y1) {
    // Clamped so that callers may pass rows outside the snapshot.
    y0 = std::max<int64_t>(y0, 0);
    y1 = std::min(y1, height());
    if (y1 <= y0) {
        return;
    }
    for (int64_t band = y0 / bandRows; band * bandRows < y1; ++band) {
        const std::lock_guard lock(bands_[size_t(band)].mutex);
        auto& copy = bands_[size_t(band)].copy;
        // A band is copied at most once, which keeps the rows as they were at the snapshot. Bands
        // already let go are never copied.
        if (copy != nullptr || bands_[size_t(band)].gone) {
            continue;
        }
        const int64_t first = band * bandRows;
        // The last band may be shorter than bandRows.
        const int64_t rows = std::min(bandRows, height() - first);
        copy.reset(new uint8_t[size_t(rows * bytesPerRow_)]);
        std::memcpy(copy.get(), pixels_ + first * bytesPerRow_, size_t(rows * bytesPerRow_));
    }
}

void CPUTextureSnapshot::outlive(bool mapped) {
    // Heap memory cannot be given back page by page, so outlive does nothing for it.
    if (!mapped) {
        return;
    }
    outlived_ = true;
    for (int64_t band = 0; band * bandRows < height(); ++band) {
        const std::lock_guard lock(bands_[size_t(band)].mutex);
        if (bands_[size_t(band)].gone) {
            // Bands let go before the texture died are released now; later ones are released from
            // letGo.
            releaseBand(band);
        }
    }
}

void CPUTextureSnapshot::releaseBand(int64_t band) const {
    // Pages may be discarded only after the texture is gone and while this snapshot is the sole
    // holder of the memory; otherwise someone else still reads them.
    if (!outlived_ || owner_.use_count() != 1) {
        return;
    }
    const int64_t first = band * bandRows;
    const int64_t rows = std::min(bandRows, height() - first);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(pixels_ + first * bytesPerRow_);
    const auto end = reinterpret_cast<uintptr_t>(pixels_ + (first + rows) * bytesPerRow_);
    // Rounds inward to whole pages, because the partial pages at the ends hold rows of
    // neighbouring bands.
    const uintptr_t from = (begin + page - 1) / page * page, to = end / page * page;
    if (to > from) {
        // Never read again: what the pages held may go.
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
}

void CPUTextureSnapshot::readRows(
    int64_t y0, int64_t y1, const std::function<void(int64_t y, const uint8_t* row)>& use) const {
    precondition(0 <= y0 && y0 <= y1 && y1 <= height(), "Rows outside the snapshot");
    // One row at a time: a band's worth would be a fresh mapping for every
    // call, zeroed by the system and unmapped with a flush of every core.
    std::vector<uint8_t> shared;
    for (int64_t y = y0; y < y1; ++y) {
        Band& band = bands_[size_t(y / bandRows)];
        const uint8_t* row = nullptr;
        {
            // The texture's own row is copied out while a write to it waits
            // (briefly: a reader may run at a lower priority than the writer);
            // a band's copy never changes once made.
            const std::lock_guard lock(band.mutex);
            precondition(!band.gone, "Rows of a snapshot read once let go");
            if (const uint8_t* copy = band.copy.get()) {
                row = copy + (y % bandRows) * bytesPerRow_;
            } else {
                shared.assign(pixels_ + y * bytesPerRow_, pixels_ + (y + 1) * bytesPerRow_);
                row = shared.data();
            }
        }
        // use runs outside the band lock, so a slow consumer never holds up a writer. A shared row
        // stays valid only until the next iteration.
        use(y, row);
    }
}

size_t CPUTextureSnapshot::keptBytes() const {
    size_t bytes = 0;
    for (int64_t band = 0; band * bandRows < height(); ++band) {
        const std::lock_guard lock(bands_[size_t(band)].mutex);
        if (bands_[size_t(band)].copy != nullptr) {
            // Counts only private band copies, not the shared memory.
            bytes += size_t(std::min(bandRows, height() - band * bandRows) * bytesPerRow_);
        }
    }
    return bytes;
}

void CPUTextureSnapshot::letGo(int64_t y0, int64_t y1) const {
    y0 = std::max<int64_t>(y0, 0);
    y1 = std::min(y1, height());
    for (int64_t y = y0; y < y1;) {
        const int64_t band = y / bandRows;
        const int64_t first = band * bandRows;
        const int64_t end = std::min(y1, first + bandRows);
        const int64_t rows = std::min(bandRows, height() - first);
        // Rows are bits in a 64-bit mask, and a 64-bit shift is undefined, so 64 rows take the
        // all-ones mask directly. Example: rows 10..12 (end 13) of a band starting at 0 give 0b111
        // << 10.
        const uint64_t all = rows == 64 ? ~uint64_t(0) : (uint64_t(1) << rows) - 1;
        const uint64_t these = (end - y == 64 ? ~uint64_t(0) : (uint64_t(1) << (end - y)) - 1)
                               << (y - first);
        Band& b = bands_[size_t(band)];
        std::unique_ptr<uint8_t[]> freed; // outside the lock
        {
            const std::lock_guard lock(b.mutex);
            b.rowsLetGo |= these;
            if (b.rowsLetGo == all && !b.gone) {
                b.gone = true;
                // The copy is moved out and freed when `freed` leaves scope, after the lock is
                // released.
                freed = std::move(b.copy);
                releaseBand(band);
            }
        }
        // Moves on to the next band start, or stops at y1.
        y = end;
    }
}

} // namespace velmora::cpu
