#pragma once

#include "gpu/MTLPixelFormat.hpp"

#include <cstdint>
#include <functional>

namespace velmora {

// A texture's pixels as they were when the snapshot was taken: later writes to
// the texture do not reach them. Read from any thread.
class MTLTextureSnapshot {
public:
    MTLTextureSnapshot(int64_t width, int64_t height, MTLPixelFormat pixelFormat,
                       int64_t bytesPerPixel)
        : width_(width), height_(height), pixelFormat_(pixelFormat), bytesPerPixel_(bytesPerPixel) {
    }
    virtual ~MTLTextureSnapshot() = default;
    MTLTextureSnapshot(const MTLTextureSnapshot&) = delete;
    MTLTextureSnapshot& operator=(const MTLTextureSnapshot&) = delete;

    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    MTLPixelFormat pixelFormat() const { return pixelFormat_; }
    int64_t bytesPerPixel() const { return bytesPerPixel_; }

    // Calls `use(y, row)` for rows [y0, y1) in order, each row's bytes valid
    // only during its call.
    virtual void readRows(int64_t y0, int64_t y1,
                          const std::function<void(int64_t y, const uint8_t* row)>& use) const = 0;
    // Rows [y0, y1) will not be read again: what is kept of them for this
    // snapshot may go, and later writes there need keep nothing.
    virtual void letGo(int64_t y0, int64_t y1) const {
        (void)y0;
        (void)y1;
    }

private:
    int64_t width_, height_;
    MTLPixelFormat pixelFormat_;
    int64_t bytesPerPixel_;
};

} // namespace velmora
