#include "Canvas/RasterLayerPatch.hpp"
#include "MetalExtensions/MTLGeometryCoding.hpp"
#include "Rendering/MetalHelper.hpp"
#include "graphics/ColorManagement.hpp"
#include "graphics/ImageCodecs.hpp"
#include "graphics/TiffStripReader.hpp"
#include "imaging/CIContext.hpp"
#include "imaging/PixelKernels.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>
#include <tbb/partitioner.h>

namespace velmora {

namespace {

constexpr std::string_view kTextureKey = "texture";
constexpr std::string_view kOriginKey = "origin";
constexpr std::string_view kNameKey = "name";
constexpr int kLZWCompression = 5;

// Both the start and the far edge must stay within ±maximumCoordinate. The test is written as
// extent <= limit - low so no sum can overflow. With low at 16777000, an extent of 300 fails,
// since only 216 remain.
bool withinRange(int64_t low, int64_t extent) {
    const int64_t limit = RasterLayerPatch::maximumCoordinate;
    return low >= -limit && low <= limit && extent <= limit - low;
}

// Patches are flat, so any z other than 0 is refused.
bool isReadable(const MTLOrigin& origin, int64_t width, int64_t height) {
    return origin.z == 0 && withinRange(origin.x, width) && withinRange(origin.y, height);
}

// An empty command run through the shared helper's execute. It is used before a texture's pixels
// are read on the CPU.
void waitForCommittedWork() {
    MetalHelper::shared()->execute([](MetalHelper&, const std::shared_ptr<MTLCommandBuffer>&) {});
}

// LZW compression plus the working colour space's ICC profile, used for every TIFF written here,
// whether encoded whole or strip by strip.
ImageEncodingProperties tiffProperties() {
    ImageEncodingProperties properties;
    properties.compressionMethod = kLZWCompression;
    properties.colorSyncProfileData = ColorManagement::workingColorSpace()->iccData();
    return properties;
}

// A straight 8-bit texture in the working space, as the image path renders it
// (colour 0 where alpha is), read band by band into the encoder: no bitmap of
// the whole patch is made, nor memory of its size touched for the first time.
ImageCodecs::RowFiller straightRows(const MTLTextureContents& c) {
    precondition(c.data != nullptr && c.bytesPerRow >= 4 * c.width, "A patch without pixels");
    // The filler captures the contents by value and writes file rows first to end into `rgba`,
    // with row first at its start.
    return [c](int64_t first, int64_t end, uint8_t* rgba) {
        for (int64_t y = first; y < end; ++y) {
            // Files are top row first; texture row 0 is the bottom.
            imaging::kernels::restoreStraightRgba8(
                reinterpret_cast<const std::byte*>(c.row(c.height - 1 - y)), size_t(c.width),
                reinterpret_cast<std::byte*>(rgba + size_t(y - first) * size_t(c.width) * 4));
        }
    };
}

std::vector<uint8_t> encodeStraightRows(MTLTexture& texture) {
    const MTLTextureContents c = texture.contentsForReading();
    return ImageCodecs::encodeTiff(c.width, c.height, true, straightRows(c), tiffProperties());
}

// The rows of the file (top first) that the changes since `generation` wrote;
// none when the texture cannot tell.
std::optional<std::vector<std::pair<int64_t, int64_t>>> changedFileRows(const MTLTexture& texture,
                                                                        uint64_t generation) {
    const auto changes = texture.changesSince(generation);
    if (!changes) {
        return std::nullopt;
    }
    std::vector<std::pair<int64_t, int64_t>> rows;
    const int64_t height = texture.height();
    for (const MTLRegion& region : *changes) {
        // Each changed region flips into file rows. In a 100-row texture, rows 10 to 15 counted
        // from the bottom are file rows 85 to 90.
        rows.emplace_back(height - (region.origin.y + region.size.height),
                          height - region.origin.y);
    }
    return rows;
}

// The TIFF of a straight texture made from `previous`, the TIFF of its pixels
// at change count `generation`, by encoding only the strips of changed rows;
// none when that cannot be done.
std::optional<LargeBytes> reencodeStraightRows(MTLTexture& texture, const SharedBytes& previous,
                                               uint64_t generation) {
    // Only straight 8-bit textures with earlier bytes to reuse qualify. For the rest, and for
    // textures that cannot list their changes, the caller encodes the whole file.
    if (previous.empty() || texture.pixelFormat() != MTLPixelFormat::rgba8Unorm) {
        return std::nullopt;
    }
    const auto rows = changedFileRows(texture, generation);
    if (!rows) {
        return std::nullopt;
    }
    const MTLTextureContents c = texture.contentsForReading();
    return ImageCodecs::reencodeTiff(previous.span(), *rows, c.width, c.height, true,
                                     straightRows(c), tiffProperties());
}

// 8-bit textures stream straight into the encoder. Any other format is first rendered through an
// image context into a whole bitmap.
std::vector<uint8_t> renderTiff(const std::shared_ptr<MTLTexture>& texture) {
    if (texture->pixelFormat() == MTLPixelFormat::rgba8Unorm) {
        return encodeStraightRows(*texture);
    }
    CIImageOptions options;
    options.colorSpace = ColorManagement::workingColorSpace();
    const auto image = CIImage::withTexture(texture, options);
    precondition(image.has_value(), "A patch texture gives no image");
    CIContextOptions contextOptions;
    contextOptions.outputPremultiplied = false;
    // A context is made for each call; its unpremultiplied output gives the bitmap straight alpha.
    const CIContext context(contextOptions);
    const auto bitmap =
        context.createBitmap(image->premultiplyingAlpha(),
                             {{0, 0}, {CGFloat(texture->width()), CGFloat(texture->height())}});
    precondition(bitmap != nullptr, "A patch texture gives no bitmap");
    return ImageCodecs::encode(*bitmap, NSBitmapImageFileType::tiff, tiffProperties());
}

// Reads only the header. A size of 0, or above 16384 on either side, is refused before any pixel
// is decoded.
ImageInfo readPatchInfo(std::span<const uint8_t> bytes) {
    ImageInfo info;
    try {
        info = ImageCodecs::readInfo(bytes);
    } catch (const ImageCodecError& error) {
        throw RasterLayerPatch::Error(std::string("A patch holds no readable image: ") +
                                      error.what());
    }
    const int64_t limit = RasterLayerPatch::maximumSide;
    if (info.pixelsWide < 1 || info.pixelsHigh < 1 || info.pixelsWide > limit ||
        info.pixelsHigh > limit) {
        throw RasterLayerPatch::Error("A patch of " + std::to_string(info.pixelsWide) + " x " +
                                      std::to_string(info.pixelsHigh) +
                                      " pixels is larger than any texture.");
    }
    return info;
}

std::shared_ptr<NSBitmapImageRep> decodePatchImage(std::span<const uint8_t> bytes,
                                                   const ImageInfo& info) {
    auto bitmap = NSBitmapImageRep::imageRepWithData(bytes);
    if (!bitmap) {
        throw RasterLayerPatch::Error("A patch holds no readable image.");
    }
    // The decoded bitmap must match the header, since the size checks were made on the header.
    if (bitmap->pixelsWide() != info.pixelsWide || bitmap->pixelsHigh() != info.pixelsHigh) {
        throw RasterLayerPatch::Error("A patch's image is not the size its header gives.");
    }
    return bitmap;
}

} // namespace

std::vector<uint8_t> RasterLayerPatch::tiffData() const {
    // Bitmap renders read the texture at once: let every committed write land.
    waitForCommittedWork();
    return renderTiff(texture_);
}

RasterLayerPatch::DeferredTiff::DeferredTiff(int64_t width, int64_t height)
    : width_(width), height_(height), takenFuture_(takenPromise_.get_future().share()),
      standIn_(SharedBytes::copy({reinterpret_cast<const uint8_t*>("tiff"), 4})),
      bytes_(promise_.get_future().share()) {}

void RasterLayerPatch::DeferredTiff::take(Taken taken) {
    taken_ = std::move(taken);
    // Storing taken_ before setting the promise is what lets encode read taken_ once the future is
    // ready.
    takenPromise_.set_value(taken_.generation);
}

void RasterLayerPatch::DeferredTiff::settle(const std::function<SharedBytes()>& make) {
    // call_once lets the first of encode and abandon win. A failure thrown while making the TIFF
    // is stored for bytes to rethrow.
    std::call_once(settled_, [&] {
        try {
            promise_.set_value(make());
        } catch (...) {
            promise_.set_exception(std::current_exception());
        }
    });
}

void RasterLayerPatch::DeferredTiff::encode() {
    settle([this] {
        // Blocks until the host command has run, since only then is it known whether the cache or
        // a snapshot is to be written.
        takenFuture_.wait();
        // The cache was still current on the timeline, so its bytes are handed back unchanged and
        // nothing is encoded.
        if (!taken_.current.empty()) {
            return taken_.current;
        }
        const MTLTextureSnapshot& pixels = *taken_.pixels;
        const int64_t rowBytes = 4 * width_;
        // Files are top row first; texture row 0 is the bottom.
        const ImageCodecs::RowFiller rows = [&](int64_t first, int64_t end, uint8_t* rgba) {
            pixels.readRows(height_ - end, height_ - first, [&](int64_t y, const uint8_t* row) {
                imaging::kernels::restoreStraightRgba8(
                    reinterpret_cast<const std::byte*>(row), size_t(width_),
                    reinterpret_cast<std::byte*>(rgba + (height_ - 1 - y - first) * rowBytes));
            });
            // Each row is read once: a stroke painting there meanwhile copies nothing for it.
            pixels.letGo(height_ - end, height_ - first);
        };
        SharedBytes made;
        // Strips of unchanged rows are reused from the previous TIFF. When reencodeTiff gives
        // none, the whole file is encoded below.
        if (!taken_.previous.empty()) {
            if (auto strips =
                    ImageCodecs::reencodeTiff(taken_.previous.span(), taken_.changedRows, width_,
                                              height_, true, rows, tiffProperties())) {
                const auto owner = std::make_shared<const LargeBytes>(std::move(*strips));
                made = SharedBytes(owner, *owner);
            }
        }
        if (made.empty()) {
            made =
                SharedBytes(ImageCodecs::encodeTiff(width_, height_, true, rows, tiffProperties()));
        }
        // The snapshot and the old bytes are dropped as soon as the TIFF exists, so neither
        // outlives the encode.
        taken_.pixels.reset();
        taken_.previous.clear();
        return made;
    });
}

// After a finished encode this does nothing, as settle runs only once.
void RasterLayerPatch::DeferredTiff::abandon() {
    settle([]() -> SharedBytes {
        throw std::runtime_error("The patch's pixels were never encoded.");
    });
}

SharedBytes RasterLayerPatch::DeferredTiff::bytes() const {
    return bytes_.get();
}

std::vector<std::shared_ptr<RasterLayerPatch::DeferredTiff>>
RasterLayerPatch::deferCaches(const std::vector<std::shared_ptr<RasterLayerPatch>>& patches) {
    // What the timeline needs to tell, in command order, whether a cache still holds.
    struct Entry {
        std::shared_ptr<MTLTexture> texture;
        std::shared_ptr<DeferredTiff> tiff;
        SharedBytes cached;
        std::optional<uint64_t> cachedGeneration;
        SharedBytes encoded;
    };
    std::vector<Entry> entries;
    std::vector<std::shared_ptr<DeferredTiff>> made;
    std::vector<std::shared_ptr<RasterLayerPatch>> others;
    std::vector<std::shared_ptr<MTLResource>> textures;
    for (const auto& patch : patches) {
        // An earlier deferred TIFF is folded in first, so the cache state recorded below is the
        // latest one.
        patch->adoptDeferred();
        if (patch->texture_->pixelFormat() != MTLPixelFormat::rgba8Unorm) {
            others.push_back(patch);
            continue;
        }
        auto tiff = std::shared_ptr<DeferredTiff>(
            new DeferredTiff(patch->texture_->width(), patch->texture_->height()));
        // The entry records the cache as it stands now. The timeline decides later whether it
        // still matches the pixels.
        entries.push_back({patch->texture_, tiff, patch->cachedTiffData, patch->cachedGeneration_,
                           patch->encodedTiff_});
        textures.push_back(patch->texture_);
        patch->cachedTiffData = tiff->standIn_;
        patch->encodedTiff_.clear();
        patch->deferred_ = PendingTiff{tiff->standIn_, tiff->bytes_, tiff->takenFuture_};
        made.push_back(std::move(tiff));
    }
    if (!others.empty()) {
        // Never made by this program: rendered here, as a cache always was.
        waitForCommittedWork();
        for (const auto& patch : others) {
            if (!patch->cacheIsCurrent()) {
                patch->renderCache();
            }
        }
    }
    // With no 8-bit patch, no command buffer is made.
    if (entries.empty()) {
        return made;
    }
    MetalHelper& helper = *MetalHelper::shared();
    const auto commandBuffer = helper.commandQueue()->commandBuffer();
    precondition(commandBuffer != nullptr, "No command buffer");
    // The host command reads each texture's change count where it runs on the timeline. Commands
    // committed before it are therefore counted, while later edits cannot reach the snapshot.
    commandBuffer->encodeHostCommand(
        "Take the patches' pixels",
        [entries = std::move(entries)] {
            for (const Entry& e : entries) {
                DeferredTiff::Taken taken;
                taken.generation = e.texture->contentGeneration();
                // A matching generation means the cached bytes still are the pixels, so no
                // snapshot is taken.
                if (!e.cached.empty() && e.cachedGeneration == taken.generation) {
                    taken.current = e.cached;
                } else {
                    taken.pixels = e.texture->snapshot();
                    // Strip reuse needs a known earlier generation, its bytes, and a texture that
                    // can list its changes. Otherwise previous stays empty and every strip is
                    // encoded.
                    const auto rows = e.cachedGeneration && !e.encoded.empty()
                                          ? changedFileRows(*e.texture, *e.cachedGeneration)
                                          : std::nullopt;
                    if (rows) {
                        taken.previous = e.encoded;
                        taken.changedRows = *rows;
                    }
                }
                e.tiff->take(std::move(taken));
            }
        },
        std::move(textures));
    // Committed and not waited for; the caller gets the DeferredTiffs at once.
    commandBuffer->commit();
    return made;
}

void RasterLayerPatch::adoptDeferred() {
    if (!deferred_) {
        return;
    }
    const PendingTiff tiff = std::move(*deferred_);
    deferred_.reset();
    const bool letGo = cachedTiffData.data() != tiff.standIn.data();
    try {
        // Waits for encode or abandon. An abandoned or failed TIFF throws here, before the
        // generation is awaited.
        encodedTiff_ = tiff.bytes.get();
        // Made, so the timeline took the pixels first.
        cachedGeneration_ = tiff.generation.get();
        // Let go of meanwhile: kept only for its unchanged strips.
        cachedTiffData = letGo ? SharedBytes() : encodedTiff_;
    } catch (...) {
        // Never made: the next TIFF is made whole.
        cachedGeneration_.reset();
        cachedTiffData.clear();
        encodedTiff_.clear();
    }
}

bool RasterLayerPatch::cacheIsCurrent() const {
    return !cachedTiffData.empty() && cachedGeneration_ == texture_->contentGeneration();
}

void RasterLayerPatch::renderCache() {
    // The count before the render: a write that lands during it is seen next time.
    const uint64_t generation = texture_->contentGeneration();
    std::optional<LargeBytes> strips;
    // A cache let go of with the pixels unchanged is rendered whole.
    if (cachedGeneration_ && *cachedGeneration_ != generation) {
        // Strips are reused only when the earlier bytes belong to a different known count.
        // reencodeStraightRows still gives none for other formats or changes it cannot list.
        strips = reencodeStraightRows(*texture_, encodedTiff_, *cachedGeneration_);
    }
    if (strips) {
        const auto owner = std::make_shared<const LargeBytes>(std::move(*strips));
        cachedTiffData = SharedBytes(owner, *owner);
    } else {
        cachedTiffData = SharedBytes(renderTiff(texture_));
    }
    cachedGeneration_ = generation;
    // The new cache is also the base for the next strip re-encode.
    encodedTiff_ = cachedTiffData;
}

void RasterLayerPatch::refreshCache() {
    // The wait comes first so the change count covers committed work, and the pending TIFF is
    // adopted before the cache is tested.
    waitForCommittedWork();
    adoptDeferred();
    if (!cacheIsCurrent()) {
        renderCache();
    }
}

void RasterLayerPatch::refreshCaches(
    const std::vector<std::shared_ptr<RasterLayerPatch>>& patches) {
    waitForCommittedWork();
    // Only changed patches are rendered; each render also splits its own work.
    tbb::parallel_for_each(patches.begin(), patches.end(),
                           [](const std::shared_ptr<RasterLayerPatch>& patch) {
                               patch->adoptDeferred();
                               if (!patch->cacheIsCurrent()) {
                                   patch->renderCache();
                               }
                           });
}

void RasterLayerPatch::encode(Encoder& encoder) {
    // Contents moved this far could be written but never read back.
    if (!isReadable(origin, texture_->width(), texture_->height())) {
        throw EncodingError::invalidValue(
            description(), {encoder.codingPath(), "The patch lies outside the readable range."});
    }
    const bool* refreshed = userInfoValue<bool>(encoder.userInfo(), cachesRefreshedKey);
    const bool* deferred = userInfoValue<bool>(encoder.userInfo(), tiffsDeferredKey);
    const bool standIn = deferred_ && deferred && *deferred;
    // Otherwise the cache is refreshed unless cachesRefreshedKey vouches for it and it exists with
    // a generation. A pending TIFF is then waited for through refreshCache.
    if (!standIn && (!refreshed || !*refreshed || cachedTiffData.empty() || !cachedGeneration_)) {
        refreshCache();
    }
    KeyedEncodingContainer container = encoder.container();
    container.encode(standIn ? deferred_->standIn : cachedTiffData, kTextureKey);
    container.encode(origin, kOriginKey);
    container.encode(name(), kNameKey);
}

std::shared_ptr<RasterLayerPatch> RasterLayerPatch::decode(Decoder& decoder) {
    const KeyedDecodingContainer container = decoder.container();
    // Shared with the archive's buffer (the mapped file when read from one).
    SharedBytes bytes = container.decode<SharedBytes>(kTextureKey);
    // The header alone tells the size: refuse before decoding any pixel.
    const ImageInfo info = readPatchInfo(bytes.span());
    const auto* uploads =
        userInfoValue<std::shared_ptr<PatchUploads>>(decoder.userInfo(), uploadsKey);
    std::shared_ptr<NSBitmapImageRep> bitmap;
    // With an uploads queue present, only the header is read here and run decodes the pixels
    // later.
    if (!uploads || !*uploads) {
        bitmap = decodePatchImage(bytes.span(), info);
    }
    const MTLOrigin origin = container.decode<MTLOrigin>(kOriginKey);
    const std::string name = container.decode<std::string>(kNameKey);
    // Checked with the header's size before any texture is made.
    if (!isReadable(origin, info.pixelsWide, info.pixelsHigh)) {
        throw Error("A patch lies too far away: " + velmora::description(origin) + ".");
    }
    if (bitmap) {
        auto patch = make(origin, info.pixelsWide, info.pixelsHigh, name);
        // The stored bytes become the cache and the base for strip reuse; upload then records the
        // generation they match.
        patch->cachedTiffData = std::move(bytes);
        patch->encodedTiff_ = patch->cachedTiffData;
        patch->upload(*bitmap);
        return patch;
    }
    // Every pixel is written by the uploads, so the new texture is not cleared
    // first: its memory stays untouched until they write it.
    auto texture = MetalHelper::shared()->makeTexture(
        {info.pixelsWide, info.pixelsHigh, 1}, MTLTextureUsage::shaderReadWrite,
        MTLStorageMode::private_, MTLPixelFormat::rgba8Unorm, name);
    auto patch = std::make_shared<RasterLayerPatch>(origin, std::move(texture));
    patch->cachedTiffData = std::move(bytes);
    patch->encodedTiff_ = patch->cachedTiffData;
    (*uploads)->add(patch);
    return patch;
}

void RasterLayerPatch::upload(const NSBitmapImageRep& bitmap) {
    MetalHelper& helper = *MetalHelper::shared();
    const auto commandBuffer = helper.commandQueue()->commandBuffer();
    helper.paste(bitmap, texture_, ColorManagement::workingColorSpace(), commandBuffer);
    commandBuffer->commit();
    // The bytes read are the cache only for the pixels the upload leaves.
    commandBuffer->waitUntilCompleted();
    cachedGeneration_ = texture_->contentGeneration();
}

namespace {

// One task of the uploads (many for a large patch, so that one patch alone
// keeps every core busy): strips of a patch decoded straight into its
// texture, or a whole patch decoded as a bitmap for the GPU to convert.
struct UploadTask {
    // An index into pending_. A strip range of 0 to 0 marks a whole-bitmap task for a file the
    // strip reader does not take.
    std::size_t patch = 0;
    uint32_t firstStrip = 0, endStrip = 0;
};

} // namespace

void PatchUploads::run() {
    const std::size_t count = pending_.size();
    const auto profile = ColorManagement::workingColorSpace()->iccData();
    // Per-patch state, indexed like pending_: a reader, the texture contents to write into, and
    // the first error found.
    std::vector<std::optional<codec::TiffStripReader>> readers(count);
    std::vector<MTLTextureContents> targets(count);
    std::vector<std::exception_ptr> errors(count);
    std::vector<UploadTask> tasks;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& patch = pending_[i];
        try {
            // An open that gives no reader, rather than throwing, sends the file down the bitmap
            // path.
            readers[i] = codec::TiffStripReader::open(patch->cachedTiffData.span(), profile);
        } catch (const ImageCodecError& error) {
            errors[i] = std::make_exception_ptr(RasterLayerPatch::Error(
                std::string("A patch holds no readable image: ") + error.what()));
            continue;
        }
        const auto& reader = readers[i];
        if (!reader) {
            tasks.push_back({i, 0, 0});
            continue;
        }
        // A file whose size differs from the texture made from its header is refused before any
        // strip is written.
        if (reader->width() != uint64_t(patch->texture_->width()) ||
            reader->height() != uint64_t(patch->texture_->height())) {
            errors[i] = std::make_exception_ptr(
                RasterLayerPatch::Error("A patch's image is not the size its header gives."));
            continue;
        }
        targets[i] = patch->texture_->contents();
        const size_t stripBytes = size_t(reader->width()) * 4 * reader->rowsPerStrip();
        // For example, width 4096 with 16 rows per strip is 262144 bytes a strip, so 1 MiB tasks
        // take 4 strips and 100 strips make 25 tasks. A strip larger than taskBytes still makes a
        // task of one strip.
        const uint32_t perTask = uint32_t(std::max<size_t>(1, taskBytes_ / stripBytes));
        for (uint32_t s = 0; s < reader->strips(); s += perTask) {
            tasks.push_back({i, s, std::min(reader->strips(), s + perTask)});
        }
    }
    std::vector<std::shared_ptr<NSBitmapImageRep>> bitmaps(count);
    std::vector<std::exception_ptr> taskErrors(tasks.size());
    // Grain 1 with simple_partitioner gives each task its own chunk, so a single large patch
    // spreads across threads.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, tasks.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t t = range.begin(); t != range.end(); ++t) {
                const UploadTask& task = tasks[t];
                const auto& patch = pending_[task.patch];
                try {
                    if (const auto& reader = readers[task.patch]) {
                        const MTLTextureContents& target = targets[task.patch];
                        // Files are top row first; texture row 0 is the bottom.
                        reader->decode(task.firstStrip, task.endStrip, [&](uint32_t y) {
                            // y counts file rows from the top; the callback gives the texture row
                            // to write it into.
                            return target.row(target.height - 1 - int64_t(y));
                        });
                    } else {
                        // A whole-bitmap task decodes the full image here and leaves the GPU paste
                        // for after the loop.
                        const ImageInfo info = readPatchInfo(patch->cachedTiffData.span());
                        bitmaps[task.patch] = decodePatchImage(patch->cachedTiffData.span(), info);
                    }
                } catch (const ImageCodecError& error) {
                    taskErrors[t] = std::make_exception_ptr(RasterLayerPatch::Error(
                        std::string("A patch holds no readable image: ") + error.what()));
                } catch (...) {
                    taskErrors[t] = std::current_exception();
                }
            }
        },
        tbb::simple_partitioner());
    // Tasks run in patch order with strips ascending, so each patch keeps its earliest failing
    // strip unless opening it already failed.
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        if (taskErrors[t] && !errors[tasks[t].patch]) {
            errors[tasks[t].patch] = taskErrors[t];
        }
    }
    // Errors are rethrown in list order, before any paste is made and before any generation is
    // set.
    for (const auto& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    // Images in another form go through the GPU's conversion, as one patch does alone.
    MetalHelper& helper = *MetalHelper::shared();
    std::vector<std::shared_ptr<MTLCommandBuffer>> commandBuffers;
    // Each converted bitmap gets its own command buffer, and all are committed before any is
    // waited for.
    for (std::size_t i = 0; i < count; ++i) {
        if (bitmaps[i]) {
            commandBuffers.push_back(helper.commandQueue()->commandBuffer());
            helper.paste(*bitmaps[i], pending_[i]->texture_, ColorManagement::workingColorSpace(),
                         commandBuffers.back());
            commandBuffers.back()->commit();
        }
    }
    for (const auto& commandBuffer : commandBuffers) {
        commandBuffer->waitUntilCompleted();
    }
    // The decoded bitmaps are freed once every paste has completed.
    bitmaps.clear();
    // Generations are read only after every CPU strip write and GPU paste has finished, so each
    // cache matches the uploaded pixels.
    for (const auto& patch : pending_) {
        patch->cachedGeneration_ = patch->texture_->contentGeneration();
    }
    // Cleared so that a second run finds nothing to do.
    pending_.clear();
}

} // namespace velmora
