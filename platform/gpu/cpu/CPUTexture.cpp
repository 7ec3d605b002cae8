/*
 * Backs a texture with host memory allocated once, on the first call to memory(). Textures with
 * byteCount_ at or below kHeapTextureLimit get zeroed heap memory; all others get an anonymous
 * mapping, which is huge-page aligned when large. Every write path (contents, replaceRegion,
 * zeroRows) first calls noteChange. noteChange copies the affected rows into live snapshots, then
 * raises the generation and records the region, so changesSince can report what changed after a
 * given count. Host reads and writes wait until the GPU uses counted by beginGPUUse/endGPUUse
 * reach zero. Snapshots share the memory through owner_, whose deleter frees it and reports the
 * size back to the device.
 */
#include "gpu/cpu/CPUTexture.hpp"

#include "foundation/CheckedMath.hpp"
#include "foundation/FatalError.hpp"
#include "gpu/cpu/CPUDevice.hpp"
#include "gpu/cpu/CPUTextureSnapshot.hpp"
#include "gpu/cpu/RenderPassRecord.hpp"
#include "gpu/cpu/Timeline.hpp"
#include "gpu/cpu/Workers.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace velmora::cpu {

namespace {
// Under AddressSanitizer small textures live on the heap, where a kernel that
// strays outside its texture is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kHeapTextureLimit = size_t(1) << 20;
#else
// With a limit of zero, only a zero-byte texture counts as on the heap; every other texture is
// mapped.
constexpr size_t kHeapTextureLimit = 0;
#endif

size_t pageSize() {
    // Queried once; the function-local static is initialized on the first call.
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Textures at least this large (but for float ones) start on a huge-page
// boundary and ask for huge pages: one fault brings in 2 MiB, and painting over a
// large canvas faults hundreds of times fewer.
constexpr size_t kHugePage = size_t(2) << 20;

// Anonymous zero memory of `bytes`, huge-page aligned when that large and allowed.
uint8_t* mapZeroes(size_t bytes, bool allowHuge) {
    const bool huge = allowHuge && bytes >= kHugePage;
    // The mapping is one huge page larger, so an aligned start with `bytes` after it always fits
    // inside it.
    const size_t slack = huge ? kHugePage : 0;
    void* p = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    precondition(p != MAP_FAILED, "Out of memory for a texture");
    auto* base = static_cast<uint8_t*>(p);
    if (!huge) {
        return base;
    }
    // Rounds base up to a multiple of 2 MiB. Example: base 0x7f0000101000 gives aligned
    // 0x7f0000200000, so 0xff000 bytes in front are unmapped.
    auto* aligned =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + slack - 1) / slack * slack);
    if (aligned > base) {
        munmap(base, static_cast<size_t>(aligned - base));
    }
    // The two trims together give back exactly the slack, leaving [aligned, aligned + bytes)
    // mapped. The owner's deleter relies on this when it unmaps `bytes` at that address. In the
    // example above, the tail is 0x101000.
    const size_t tail = slack - static_cast<size_t>(aligned - base);
    if (tail > 0) {
        munmap(aligned + bytes, tail);
    }
#ifdef MADV_HUGEPAGE
    madvise(aligned, bytes, MADV_HUGEPAGE); // only a hint: without huge pages all still works
#endif
    return aligned;
}
// Copies of a few megabytes and more (a stroke's snapshots read back) go over
// the workers; a host copy is memory-bound and one core leaves most of it idle.
constexpr size_t kParallelCopyBytes = size_t(4) << 20;

void copyRows(int64_t rows, size_t rowBytes, const std::function<void(int64_t)>& copyRow) {
    // Small copies, and any copy made on the timeline thread, run on the calling thread.
    if (size_t(rows) * rowBytes < kParallelCopyBytes || Timeline::isTimelineThread()) {
        for (int64_t r = 0; r < rows; ++r) {
            copyRow(r);
        }
        return;
    }
    // Each worker gets a row range [r0, r1), so copyRow runs for different rows at the same time.
    parallelRows(0, rows, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            copyRow(r);
        }
    });
}
} // namespace

// Row and total sizes go through checked::mul. Nothing is allocated here, only on the first
// memory() call.
CPUTexture::CPUTexture(std::shared_ptr<CPUDevice> device, const MTLTextureDescriptor& descriptor,
                       PixelLayout layout)
    : device_(std::move(device)), descriptor_(descriptor), layout_(layout),
      bytesPerRow_(checked::mul<int64_t>(descriptor.width, layout.bytesPerPixel)),
      byteCount_(static_cast<size_t>(checked::mul<int64_t>(bytesPerRow_, descriptor.height))) {}

CPUTexture::~CPUTexture() {
    // The memory goes with its last owner: snapshots that still share it
    // keep it as it is, with no copy, and give back the rows they let go.
    owner_.reset();
    // Surviving snapshots are told they outlived the texture, so they can return pages of bands
    // they have already let go.
    std::lock_guard lock(snapshotsMutex_);
    for (const auto& weak : snapshots_) {
        if (const auto snapshot = weak.lock()) {
            // Heap memory is passed as false, and outlive then does nothing.
            snapshot->outlive(!onHeap());
        }
    }
}

std::optional<std::string> CPUTexture::label() const {
    std::lock_guard lock(labelMutex_);
    return label_;
}

void CPUTexture::setLabel(std::optional<std::string> label) {
    std::lock_guard lock(labelMutex_);
    label_ = std::move(label);
}

std::shared_ptr<MTLDevice> CPUTexture::device() const {
    return device_;
}

size_t CPUTexture::allocatedSize() const {
    uint8_t* memory = memory_.load();
    // Before the first memory() call nothing is allocated, so the size is 0.
    if (memory == nullptr) {
        return 0;
    }
    if (onHeap()) {
        return byteCount_;
    }
    // Resident pages only: memory never written or given back costs nothing.
    const auto page = pageSize();
    // mincore fills one byte per page, with the low bit set when the page is resident. Example: a
    // 10 MiB texture with 4 KiB pages needs 2560 entries, and 300 resident pages report 1,228,800
    // bytes.
    std::vector<unsigned char> resident((byteCount_ + page - 1) / page);
    if (mincore(memory, byteCount_, resident.data()) != 0) {
        // If the query fails, the full size is reported.
        return byteCount_;
    }
    size_t pages = 0;
    for (const auto r : resident) {
        pages += r & 1;
    }
    // The last page may reach past byteCount_, so the sum is capped.
    return std::min(byteCount_, pages * page);
}

bool CPUTexture::onHeap() const {
    return byteCount_ <= kHeapTextureLimit;
}

uint8_t* CPUTexture::memory() const {
    // call_once makes concurrent first callers allocate only once; the others block until the
    // lambda finishes.
    std::call_once(allocation_, [this] {
        uint8_t* p = nullptr;
        const bool heap = onHeap();
        if (heap) {
            p = static_cast<uint8_t*>(std::calloc(byteCount_, 1));
            precondition(p != nullptr, "Out of memory for a texture");
        } else {
            // Float working copies of the canvas are touched only where strokes go: in
            // 2 MiB pages every stroke would keep whole 16-row bands of them.
            p = mapZeroes(byteCount_, layout_.bytesPerPixel < 16);
        }
        // The device's count rises by the full size here and falls by the same amount in the
        // deleter, whichever owner drops last.
        device_->noteAllocation(static_cast<int64_t>(byteCount_));
        // The deleter matches how the memory was obtained: free for heap memory, munmap of
        // byteCount_ bytes for a mapping. Snapshots hold copies of owner_, so the memory lasts
        // while any of them needs it.
        owner_ = std::shared_ptr<const void>(
            p, [device = device_, bytes = byteCount_, heap](const void* memory) {
                if (heap) {
                    std::free(const_cast<void*>(memory));
                } else {
                    munmap(const_cast<void*>(memory), bytes);
                }
                device->noteAllocation(-static_cast<int64_t>(bytes));
            });
        memory_.store(p);
    });
    return memory_.load();
}

MTLTextureContents CPUTexture::contents() {
    // Without a region, the whole texture counts as written: every row is preserved for snapshots
    // and the change history is cleared.
    noteChange(std::nullopt);
    return contentsForReading();
}

MTLTextureContents CPUTexture::contents(const MTLRegion& written) {
    // Only `written` is preserved and recorded, so the caller must write nowhere else through the
    // returned contents.
    noteChange(written);
    return contentsForReading();
}

void CPUTexture::noteChange(const std::optional<MTLRegion>& region) {
    if (region) {
        // Snapshots copy the rows here, before the caller gets a pointer it can write through.
        preserveForSnapshots(region->origin.y, region->origin.y + region->size.height);
    } else {
        preserveForSnapshots(0, height());
    }
    std::lock_guard lock(changesMutex_);
    // fetch_add returns the old value, so adding 1 gives the count this change moved to.
    const uint64_t generation = generation_.fetch_add(1) + 1;
    if (!region) {
        // An unbounded change has no region to record, so clearing the history makes every earlier
        // generation unknown to changesSince.
        changes_.clear();
        return;
    }
    // Enough for the strokes between two saves; older counts become unknown.
    constexpr size_t kept = 512;
    // Once 512 entries are kept, the oldest is dropped; generations before the new front can no
    // longer be answered.
    if (changes_.size() == kept) {
        changes_.pop_front();
    }
    changes_.push_back({generation, *region});
}

std::optional<std::vector<MTLRegion>> CPUTexture::changesSince(uint64_t generation) const {
    std::lock_guard lock(changesMutex_);
    const uint64_t now = generation_.load();
    std::vector<MTLRegion> regions;
    // No change since `generation`: the result is an empty list, not nullopt.
    if (generation == now) {
        return regions;
    }
    // Every count after `generation` must be one of the kept changes.
    if (generation > now || changes_.empty() || changes_.front().generation > generation + 1 ||
        changes_.back().generation != now) {
        return std::nullopt;
    }
    for (const Change& c : changes_) {
        // Zero-area changes still advance the count but add no region.
        if (c.generation > generation && c.region.size.width > 0 && c.region.size.height > 0) {
            regions.push_back(c.region);
        }
    }
    return regions;
}

std::optional<MTLRegion> CPUTexture::changedSince(uint64_t generation) const {
    const auto regions = changesSince(generation);
    if (!regions) {
        return std::nullopt;
    }
    // Takes the bounding box of all regions. Example: {x 10, y 0, 5x5} and {x 0, y 20, 4x4} give
    // origin (0,0) and size 15x24.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const MTLRegion& r : *regions) {
        x0 = std::min(x0, r.origin.x);
        y0 = std::min(y0, r.origin.y);
        x1 = std::max(x1, r.origin.x + r.size.width);
        y1 = std::max(y1, r.origin.y + r.size.height);
    }
    // When there are no regions, x0 stays above x1; an empty region then means nothing changed,
    // unlike nullopt.
    if (x0 > x1) {
        return MTLRegion{};
    }
    return MTLRegion{{x0, y0, 0}, {x1 - x0, y1 - y0, 1}};
}

std::shared_ptr<const MTLTextureSnapshot> CPUTexture::snapshot() {
    auto taken = std::make_shared<CPUTextureSnapshot>(
        memory(), owner_, bytesPerRow_, width(), height(), pixelFormat(), layout_.bytesPerPixel);
    std::lock_guard lock(snapshotsMutex_);
    // Expired entries are pruned here and in preserveForSnapshots, so the list does not grow with
    // dropped snapshots.
    std::erase_if(snapshots_, [](const auto& weak) { return weak.expired(); });
    snapshots_.push_back(taken);
    // snapshotted_ lets writes skip the mutex while no snapshot is alive.
    snapshotted_ = true;
    return taken;
}

void CPUTexture::preserveForSnapshots(int64_t y0, int64_t y1) {
    // Fast path: no lock is taken when no snapshot was taken or all have died.
    if (!snapshotted_.load()) {
        return;
    }
    std::lock_guard lock(snapshotsMutex_);
    std::erase_if(snapshots_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : snapshots_) {
        if (const auto snapshot = weak.lock()) {
            snapshot->preserve(y0, y1);
        }
    }
    // Cleared once every snapshot is gone, which restores the fast path.
    snapshotted_ = !snapshots_.empty();
}

std::optional<MTLRegion> CPUTexture::nonZeroBounds() const {
    std::lock_guard lock(boundsMutex_);
    return nonZeroBounds_;
}

void CPUTexture::setNonZeroBounds(const std::optional<MTLRegion>& bounds) {
    std::lock_guard lock(boundsMutex_);
    nonZeroBounds_ = bounds;
}

std::shared_ptr<RenderPassRecord> CPUTexture::renderPassRecord() const {
    std::lock_guard lock(recordMutex_);
    return renderPassRecord_;
}

void CPUTexture::setRenderPassRecord(std::shared_ptr<RenderPassRecord> record) {
    std::lock_guard lock(recordMutex_);
    renderPassRecord_ = std::move(record);
}

MTLTextureContents CPUTexture::contentsForReading() {
    // No change is recorded, so anything written through this pointer is missed by snapshots and
    // changesSince.
    return {memory(), bytesPerRow_, width(), height(), pixelFormat(), layout_.bytesPerPixel};
}

void CPUTexture::zeroRows(int64_t y0, int64_t y1, bool release) {
    precondition(0 <= y0 && y0 <= y1 && y1 <= height(), "Rows outside the texture");
    // Recorded even when memory was never allocated, so changesSince and snapshots see these rows
    // as changed.
    noteChange(MTLRegion{{0, y0, 0}, {width(), y1 - y0, 1}});
    uint8_t* memory = memory_.load();
    if (memory == nullptr) {
        return; // never written: reads as zero already
    }
    uint8_t* begin = memory + y0 * bytesPerRow_;
    uint8_t* end = memory + y1 * bytesPerRow_;
    if (!release || onHeap()) {
        // Pages that stay are not faulted in again by the next write.
        std::memset(begin, 0, static_cast<size_t>(end - begin));
        return;
    }
    const auto page = pageSize();
    // Only whole pages inside the rows are given back; the partial pages at each end hold
    // neighbouring rows and are zeroed by memset. Example with 4096-byte pages and offsets
    // 1000..20000 of a page-aligned buffer: memset 1000..4096, release 4096..16384, memset
    // 16384..20000.
    auto* pageBegin =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page);
    auto* pageEnd = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) / page * page);
    if (pageEnd > pageBegin) {
        std::memset(begin, 0, static_cast<size_t>(pageBegin - begin));
        // Private anonymous pages read as zero again once given back.
        madvise(pageBegin, static_cast<size_t>(pageEnd - pageBegin), MADV_DONTNEED);
        std::memset(pageEnd, 0, static_cast<size_t>(end - pageEnd));
    } else {
        std::memset(begin, 0, static_cast<size_t>(end - begin));
    }
}

void CPUTexture::checkHostAccess(MTLRegion region, int64_t mipmapLevel, int64_t bytesPerRow,
                                 const char* what) const {
    precondition(storageMode() != MTLStorageMode::private_ &&
                     storageMode() != MTLStorageMode::memoryless,
                 std::string(what) + " needs a texture with shared or managed storage");
    precondition(mipmapLevel == 0, "Only mipmap level 0 exists");
    const auto& o = region.origin;
    const auto& s = region.size;
    // Comparing against width() - o.x, instead of adding o.x + s.width, keeps the check from
    // overflowing.
    precondition(o.x >= 0 && o.y >= 0 && o.z == 0 && s.width >= 0 && s.height >= 0 &&
                     s.depth == 1 && s.width <= width() - o.x && s.height <= height() - o.y,
                 std::string(what) + " region outside the texture");
    // Caller rows may be padded, but never shorter than the region's pixels.
    precondition(bytesPerRow >= checked::mul<int64_t>(s.width, layout_.bytesPerPixel),
                 std::string(what) + " bytes per row shorter than the region's rows");
}

void CPUTexture::replaceRegion(MTLRegion region, int64_t mipmapLevel, const void* bytes,
                               int64_t bytesPerRow) {
    checkHostAccess(region, mipmapLevel, bytesPerRow, "replaceRegion");
    // Commands still queued finish with the old contents before the rows are preserved and
    // overwritten.
    waitForGPUUses();
    noteChange(region);
    // Example: a region 100 pixels wide at 4 bytes a pixel copies 400 bytes a row, while the
    // caller's stride may be larger.
    const auto rowBytes = static_cast<size_t>(region.size.width * layout_.bytesPerPixel);
    const auto* src = static_cast<const uint8_t*>(bytes);
    uint8_t* base = memory();
    copyRows(region.size.height, rowBytes, [&](int64_t r) {
        std::memcpy(base + (region.origin.y + r) * bytesPerRow_ +
                        region.origin.x * layout_.bytesPerPixel,
                    src + r * bytesPerRow, rowBytes);
    });
}

void CPUTexture::getBytes(void* bytes, int64_t bytesPerRow, MTLRegion region,
                          int64_t mipmapLevel) const {
    checkHostAccess(region, mipmapLevel, bytesPerRow, "getBytes");
    // A read calls no noteChange, so the generation stays the same.
    waitForGPUUses();
    const auto rowBytes = static_cast<size_t>(region.size.width * layout_.bytesPerPixel);
    auto* dst = static_cast<uint8_t*>(bytes);
    const uint8_t* base = memory();
    copyRows(region.size.height, rowBytes, [&](int64_t r) {
        std::memcpy(dst + r * bytesPerRow,
                    base + (region.origin.y + r) * bytesPerRow_ +
                        region.origin.x * layout_.bytesPerPixel,
                    rowBytes);
    });
}

void CPUTexture::beginGPUUse() {
    gpuUses_.fetch_add(1);
}

void CPUTexture::endGPUUse() {
    // fetch_sub returns the old count, so 1 means this was the last use; only then are waiters
    // woken.
    if (gpuUses_.fetch_sub(1) == 1) {
        gpuUses_.notify_all();
    }
}

void CPUTexture::waitForGPUUses() const {
    // Work on the timeline itself cannot wait for later work of the timeline.
    if (Timeline::isTimelineThread()) {
        return;
    }
    // wait returns once the count differs from n; the loop checks again because a new use may have
    // begun in between.
    for (auto n = gpuUses_.load(); n != 0; n = gpuUses_.load()) {
        gpuUses_.wait(n);
    }
}

} // namespace velmora::cpu
