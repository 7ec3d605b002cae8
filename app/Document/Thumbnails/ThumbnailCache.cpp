// How thumbnails are found and kept by file version, the least recently used going first.
#include "Document/Thumbnails/ThumbnailCache.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace velmora {

namespace {

// Seconds are scaled to nanoseconds and the fraction is added. For example, 2 s and 5 ns give
// 2000000005.
std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

// `stat` follows symbolic links, so a link to a regular file takes its target's version. A
// directory or a missing path gives none.
std::optional<ThumbnailCache::FileVersion>
ThumbnailCache::FileVersion::of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return FileVersion{std::uintmax_t(status.st_dev), std::uintmax_t(status.st_ino),
                       std::uintmax_t(status.st_size), nanoseconds(status.st_mtim),
                       nanoseconds(status.st_ctim)};
}

// The key includes the size, so one file at two sizes is kept twice. A version mismatch is a miss,
// but the old entry stays until `insert` overwrites it or it is evicted. A hit raises the entry's
// use stamp.
std::optional<QImage> ThumbnailCache::find(const std::filesystem::path& path, QSize pixels,
                                           const FileVersion& version) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find({path.string(), pixels.width(), pixels.height()});
    if (found == entries_.end() || found->second.version != version) {
        return std::nullopt;
    }
    found->second.lastUse = ++uses_;
    return found->second.image;
}

void ThumbnailCache::insert(const std::filesystem::path& path, QSize pixels,
                            const FileVersion& version, QImage image) {
    const std::lock_guard lock(mutex_);
    // An entry already at this key is replaced, whatever its version.
    entries_[{path.string(), pixels.width(), pixels.height()}] = {version, std::move(image),
                                                                  ++uses_};
    // Each insert adds at most one entry and this removes at most one, the one with the smallest
    // stamp, so the size never exceeds `capacity_`. The search is linear in the number of entries.
    if (entries_.size() > capacity_) {
        entries_.erase(std::ranges::min_element(
            entries_, {}, [](const auto& entry) { return entry.second.lastUse; }));
    }
}

} // namespace velmora
