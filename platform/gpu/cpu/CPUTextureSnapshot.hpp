#pragma once

#include "gpu/MTLTextureSnapshot.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velmora::cpu {

// A CPU texture's pixels, shared with the texture until it writes them: the
// first write to a band of rows copies that band for the snapshot first, so
// taking one copies nothing and a save pays only for the rows painted while
// it reads. A texture that goes leaves its memory to the snapshots sharing it.
class CPUTextureSnapshot final : public MTLTextureSnapshot {
public:
    static constexpr int64_t bandRows = 64;

    // Over the texture's memory, rows of `bytesPerRow`, which `owner` keeps.
    CPUTextureSnapshot(const uint8_t* pixels, std::shared_ptr<const void> owner,
                       int64_t bytesPerRow, int64_t width, int64_t height,
                       MTLPixelFormat pixelFormat, int64_t bytesPerPixel);

    // Copies the bands meeting rows [y0, y1) that still share the texture's
    // memory; the texture calls it before it writes them.
    void preserve(int64_t y0, int64_t y1);

    // The texture is gone, leaving its memory to this snapshot: rows let go
    // then give their pages back, when `mapped` (not on the heap) and no
    // other snapshot shares them.
    void outlive(bool mapped);

    void readRows(int64_t y0, int64_t y1,
                  const std::function<void(int64_t y, const uint8_t* row)>& use) const override;
    void letGo(int64_t y0, int64_t y1) const override;
    // The bytes it holds of its own: the bands copied before a write.
    size_t keptBytes() const;

private:
    struct Band {
        // A writer copying the band waits for a reader of its shared rows.
        std::mutex mutex;
        std::unique_ptr<uint8_t[]> copy; // none: still the texture's
        uint64_t rowsLetGo = 0;          // a bit a row
        bool gone = false;               // every row let go
    };
    // Gives back the pages wholly inside the band's rows of the memory, when it
    // is this snapshot's alone.
    void releaseBand(int64_t band) const;

    const uint8_t* pixels_;
    std::shared_ptr<const void> owner_;
    std::atomic<bool> outlived_{false};
    int64_t bytesPerRow_;
    std::unique_ptr<Band[]> bands_;
    static_assert(bandRows <= 64, "A band's rows let go are the bits of one word");
};

} // namespace velmora::cpu
