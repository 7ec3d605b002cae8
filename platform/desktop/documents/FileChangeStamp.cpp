// How a file's change stamp is read: one stat, never its bytes.
#include "desktop/documents/FileChangeStamp.hpp"

namespace velmora {

std::optional<FileChangeStamp> FileChangeStamp::of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return of(status);
}

FileChangeStamp FileChangeStamp::of(const struct stat& status) {
    return FileChangeStamp{status.st_dev, status.st_ino, std::uint64_t(status.st_size),
                           std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 +
                               status.st_mtim.tv_nsec};
}

} // namespace velmora
