// How a file's change stamp is read: one stat, never its bytes.
#include "desktop/documents/FileChangeStamp.hpp"

#include <sys/stat.h>

namespace velmora {

std::optional<FileChangeStamp> FileChangeStamp::of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& time) {
        return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FileChangeStamp{status.st_dev, status.st_ino, std::uint64_t(status.st_size),
                           nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

} // namespace velmora
