// How a stroke's pixels are packed, encoded once by whoever needs them first, and decoded.
#include "Drawing/StrokeSnapshot.hpp"

#include "MetalExtensions/MTLOriginExtensions.hpp"
#include "MetalExtensions/MTLRegionExtensions.hpp"
#include "Strokes/StrokeTiles.hpp"
#include "foundation/FatalError.hpp"
#include "gpu/cpu/Workers.hpp"
#include "graphics/ColorManagement.hpp"
#include "graphics/ImageCodecs.hpp"
#include "graphics/TiffStripReader.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace velmora {

namespace {

// The packed parts as this program encodes them (strips of straight RGBA in the
// working space) decoded strip by strip across the workers; any other TIFF
// whole, as the codecs read it.
std::shared_ptr<NSBitmapImageRep> decodePacked(const std::vector<uint8_t>& data) {
    // If the reader cannot open the data or reports an empty picture, the whole data goes to the
    // general codecs instead.
    std::optional<codec::TiffStripReader> reader;
    try {
        reader =
            codec::TiffStripReader::open(data, ColorManagement::workingColorSpace()->iccData());
    } catch (const ImageCodecError&) {
        // Read whole below, which tells what is wrong.
    }
    if (!reader || reader->width() == 0 || reader->height() == 0) {
        return NSBitmapImageRep::imageRepWithData(data);
    }
    auto bitmap = NSBitmapImageRep::makeRGBA8(reader->width(), reader->height(),
                                              ColorManagement::workingNSColorSpace());
    if (bitmap == nullptr) {
        return nullptr;
    }
    // About 256 kB of pixels a task.
    const uint32_t perTask = std::max<uint32_t>(
        1, uint32_t((size_t(256) << 10) / (size_t(reader->width()) * 4 * reader->rowsPerStrip())));
    // The task count is the strips divided by perTask, rounded up. For example, 101 strips at 4 a
    // task give 26 tasks; the last covers strip 100 alone, because of the min below.
    const int64_t tasks = (int64_t(reader->strips()) + perTask - 1) / perTask;
    std::atomic<bool> damaged = false;
    cpu::parallelRows(
        0, tasks,
        [&](int64_t first, int64_t end) {
            try {
                // Each task turns its range of task indices into a range of strips. No two tasks
                // share a strip, so they write disjoint rows of the bitmap.
                reader->decode(uint32_t(first) * perTask,
                               std::min(reader->strips(), uint32_t(end) * perTask),
                               [&](uint32_t y) { return bitmap->row(y); });
            } catch (const ImageCodecError&) {
                damaged = true;
            }
        },
        1);
    // One damaged strip discards the whole picture.
    return damaged ? nullptr : bitmap;
}

} // namespace

StrokeSnapshot::StrokeSnapshot(std::shared_ptr<NSBitmapImageRep> bitmap,
                               std::vector<MTLRegion> parts, std::shared_ptr<SnapshotStore> store,
                               bool packed)
    : bitmap_(std::move(bitmap)), parts_(std::move(parts)), store_(std::move(store)),
      packed_(packed) {
    precondition(store_ != nullptr, "A stroke's snapshot without a store");
    // A null bitmap is accepted; run() then records the failure, which data() rethrows.
    if (bitmap_ == nullptr) {
        return;
    }
    if (packed_) {
        precondition(bitmap_->pixelSize() == StrokeTiles::packedSize(parts_),
                     "A stroke's packed parts of another size");
        return;
    }
    const MTLRegion whole{MTLOriginZero, bitmap_->pixelSize()};
    // Every part must lie inside the bitmap, so pack's copies stay in bounds.
    for (const MTLRegion& part : parts_) {
        precondition(contains(whole, part), "A stroke's part outside its snapshot");
    }
}

std::shared_ptr<StrokeSnapshot> StrokeSnapshot::encode(std::shared_ptr<NSBitmapImageRep> bitmap,
                                                       std::vector<MTLRegion> parts,
                                                       const DispatchQueue& queue,
                                                       std::shared_ptr<SnapshotStore> store) {
    auto snapshot =
        std::make_shared<StrokeSnapshot>(std::move(bitmap), std::move(parts), std::move(store));
    // The task owns the snapshot until it runs. A data() call made before then runs the encoding
    // itself, and the task then finds it done.
    queue.async([snapshot] { snapshot->run(); });
    return snapshot;
}

std::shared_ptr<StrokeSnapshot>
StrokeSnapshot::encodePacked(std::shared_ptr<NSBitmapImageRep> packed, std::vector<MTLRegion> parts,
                             const DispatchQueue& queue, std::shared_ptr<SnapshotStore> store) {
    auto snapshot = std::make_shared<StrokeSnapshot>(std::move(packed), std::move(parts),
                                                     std::move(store), true);
    queue.async([snapshot] { snapshot->run(); });
    return snapshot;
}

MTLRegion StrokeSnapshot::partsBounds() const {
    // With no parts, the result is the zero region.
    MTLRegion bounds{};
    for (const MTLRegion& part : parts_) {
        bounds = unionWith(bounds, part);
    }
    return bounds;
}

std::shared_ptr<NSBitmapImageRep> StrokeSnapshot::pack(const NSBitmapImageRep& bitmap,
                                                       const std::vector<MTLRegion>& parts) {
    // Parts are stacked top to bottom at column 0, as wide as the widest part. Width starts at 1
    // and height is floored at 1, so an empty list still gives 1×1. For example, parts of 10×5 and
    // 20×3 give 20×8, the second at rows 5 to 7.
    int64_t width = 1, height = 0;
    for (const MTLRegion& part : parts) {
        width = std::max(width, part.size.width);
        height += part.size.height;
    }
    auto packed =
        NSBitmapImageRep::makeRGBA8(width, std::max<int64_t>(height, 1), bitmap.colorSpace());
    precondition(packed != nullptr, "No picture for a stroke's parts");
    int64_t row = 0;
    for (const MTLRegion& part : parts) {
        for (int64_t y = 0; y < part.size.height; ++y) {
            std::memcpy(packed->row(row + y), bitmap.row(part.origin.y + y) + 4 * part.origin.x,
                        size_t(4 * part.size.width));
        }
        row += part.size.height;
    }
    return packed;
}

void StrokeSnapshot::unpack(const NSBitmapImageRep& packed, const std::vector<MTLRegion>& parts,
                            const MTLTextureContents& to, const MTLOrigin& offset) {
    precondition(to.bytesPerPixel == 4, "Stroke parts go into 8-bit RGBA");
    // Rows are consumed in the same running order pack used, so the parts must come in the same
    // order they were packed in.
    int64_t row = 0;
    for (const MTLRegion& part : parts) {
        const int64_t x = part.origin.x + offset.x, y0 = part.origin.y + offset.y;
        // The part's place in the texture, shifted by `offset`, and its rows in the packed picture
        // are all checked before copying.
        precondition(x >= 0 && y0 >= 0 && x + part.size.width <= to.width &&
                         y0 + part.size.height <= to.height &&
                         row + part.size.height <= packed.pixelsHigh() &&
                         part.size.width <= packed.pixelsWide(),
                     "A stroke's part outside the texture");
        for (int64_t y = 0; y < part.size.height; ++y) {
            std::memcpy(to.row(y0 + y) + 4 * x, packed.row(row + y), size_t(4 * part.size.width));
        }
        row += part.size.height;
    }
}

void StrokeSnapshot::run() {
    // A second caller waits here until the first has finished.
    std::call_once(once_, [this] {
        // Kept until encoded, for an undo that comes meanwhile.
        std::shared_ptr<NSBitmapImageRep> bitmap;
        {
            const std::lock_guard lock(mutex_);
            // Read under the lock, because decodeSoon reads bitmap_ too and this function clears
            // it when done.
            bitmap = bitmap_;
        }
        std::shared_ptr<SnapshotStore::Item> item;
        std::exception_ptr error;
        try {
            ImageEncodingProperties properties;
            properties.compressionMethod = 5; // LZW
            // An unpacked bitmap is packed first, so only the parts' pixels are encoded.
            const auto packed = bitmap == nullptr ? nullptr
                                : packed_         ? std::move(bitmap)
                                                  : pack(*bitmap, parts_);
            auto encoded = packed ? packed->representation(NSBitmapImageFileType::tiff, properties)
                                  : std::nullopt;
            if (encoded) {
                // keep() may queue this payload's move to the spill file.
                item = store_->keep(std::move(*encoded));
            } else {
                error = std::make_exception_ptr(std::runtime_error("Stroke snapshot not encoded"));
            }
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        item_ = std::move(item);
        error_ = error;
        done_ = true;
        // Cleared only after item_ or error_ is set, so decodeSoon always finds either the pixels
        // or a finished encoding.
        bitmap_ = nullptr;
    });
}

SnapshotStore::Bytes StrokeSnapshot::data() {
    // Encodes now, or waits for the queue's encoding already under way.
    run();
    std::shared_ptr<SnapshotStore::Item> item;
    {
        const std::lock_guard lock(mutex_);
        if (error_) {
            std::rethrow_exception(error_);
        }
        item = item_;
    }
    // The item is copied so this read, which may come from the file and may throw, runs without
    // the lock.
    return item->bytes();
}

bool StrokeSnapshot::isEncoded() const {
    const std::lock_guard lock(mutex_);
    return done_;
}

std::function<std::shared_ptr<NSBitmapImageRep>()>
StrokeSnapshot::decodeSoon(std::shared_ptr<StrokeSnapshot> snapshot, const DispatchQueue& queue) {
    struct Decoding {
        std::once_flag once;
        // The pixels not yet encoded, or else the data read back.
        std::shared_ptr<NSBitmapImageRep> raw;
        bool packed = false;
        std::vector<MTLRegion> parts;
        SnapshotStore::Bytes data;
        std::shared_ptr<NSBitmapImageRep> result;
        std::exception_ptr error;
        std::shared_ptr<NSBitmapImageRep> get() {
            std::call_once(once, [this] {
                try {
                    // Raw pixels are packed when needed, so the result has the packed layout
                    // whichever source is used, as decodePacked gives for encoded data.
                    result = raw ? (packed ? raw : pack(*raw, parts)) : decodePacked(*data);
                    if (result == nullptr) {
                        throw std::runtime_error("A stroke's snapshot holds no picture");
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                // After the first run only the result or error is needed.
                raw = nullptr;
                data = nullptr;
            });
            if (error) {
                std::rethrow_exception(error);
            }
            return result;
        }
    };
    auto decoding = std::make_shared<Decoding>();
    {
        const std::lock_guard lock(snapshot->mutex_);
        // Pixels not yet encoded are used directly, skipping a decode. Otherwise the encoded data
        // is read now, on the calling thread.
        decoding->raw = snapshot->bitmap_;
    }
    decoding->packed = snapshot->packed_;
    decoding->parts = snapshot->parts_;
    if (decoding->raw == nullptr) {
        decoding->data = snapshot->data();
    }
    // An error in the background is kept and rethrown by get() to whoever asks for the pixels.
    queue.async([decoding] {
        try {
            (void)decoding->get();
        } catch (const std::exception&) {
            // Told to whoever asks for the pixels.
        }
    });
    // The function owns the decoding, so the result lives as long as the function. Calling it
    // waits for the queue's decode or does the decode itself.
    return [decoding] { return decoding->get(); };
}

} // namespace velmora
