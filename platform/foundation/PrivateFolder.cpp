/*
 * Creates a folder and its missing parents one component at a time with mode 0700, accepting
 * components that already are folders, and flushes a folder's entries to disk on a best-effort
 * basis.
 */
#include "foundation/PrivateFolder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

bool createPrivateFolder(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    std::filesystem::path prefix;
    for (const auto& component : folder.lexically_normal()) {
        prefix /= component;
        // Skips the root and the empty last component that a trailing separator gives; mkdir
        // cannot make either of them.
        if (component.empty() || component == prefix.root_path()) {
            continue;
        }
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            continue;
        }
        const int failure = errno;
        // EEXIST may also name a file; EACCES may come from a parent we may not write into.
        struct stat info {};
        if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        // A name already taken by something other than a folder is reported as ENOTDIR, not
        // EEXIST; any other mkdir failure keeps its errno.
        error = std::error_code(failure == EEXIST ? ENOTDIR : failure, std::generic_category());
        return false;
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    // A folder that cannot be opened, or an fsync that fails, is silently passed over.
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace velmora
