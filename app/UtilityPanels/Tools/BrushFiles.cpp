// How the brush library's folders and files are made, read, copied and removed safely.
#include "UtilityPanels/Tools/BrushFiles.hpp"

#include "foundation/AtomicFile.hpp"
#include "foundation/FileDescriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora::brushfiles {

namespace fs = std::filesystem;

namespace {

// Wraps an errno value in the generic category, so callers can compare it with std::errc values,
// and names the path in the message.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

// lstat does not follow links, so a symbolic link counts as present even when its target is
// missing, and such a name is not taken for free.
bool somethingExists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void makeFolders(const fs::path& folder) {
    fs::path partial;
    // lexically_normal drops "." and ".." steps. For example, "/a/./b/" becomes "/a/b/", and the
    // loop then makes "/a" and "/a/b" in turn.
    for (const fs::path& component : folder.lexically_normal()) {
        partial /= component;
        // The root and the empty component left by a trailing slash add nothing to make, so mkdir
        // is not called on them.
        if (component.empty() || component == "/") {
            continue;
        }
        // EEXIST is accepted for a folder made earlier. A file of the same name also gives EEXIST,
        // which is why the check below follows. Mode 0700 is further narrowed by the umask.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(errno, "Cannot create the folder " + partial.string());
        }
    }
    std::error_code error;
    // Confirms that the final path really is a folder, because EEXIST above does not tell a folder
    // from a file.
    if (!fs::is_directory(folder, error)) {
        fail(error ? error.value() : ENOTDIR, "Not a folder: " + folder.string());
    }
}

std::vector<std::string> listFolder(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A missing folder lists as empty. Any other error, such as missing permission, reaches the
    // fail below.
    if (error == std::errc::no_such_file_or_directory) {
        return names;
    }
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) {
        fail(error.value(), "Cannot list the folder " + folder.string());
    }
    // std::string comparison orders by bytes, independent of the order in which the directory
    // hands back its entries.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> readFile(const fs::path& path, std::size_t limit) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        fail(errno, "Cannot open " + path.string());
    }
    struct stat info {};
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names later.
    if (::fstat(file.get(), &info) != 0) {
        fail(errno, "Cannot read " + path.string());
    }
    if (!S_ISREG(info.st_mode)) {
        fail(EINVAL, path.string() + " is not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        fail(EFBIG, path.string() + " is larger than " + std::to_string(limit) + " bytes");
    }
    // One byte more than the limit tells a file that grew since fstat.
    std::vector<std::uint8_t> bytes(limit + 1);
    std::size_t size = 0;
    // Reads until end of file or until limit + 1 bytes have arrived. With a limit of 10 and a file
    // that grew to 15 bytes, 11 bytes are read and the check below fails.
    while (size < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + size, bytes.size() - size);
        if (n < 0) {
            // A read interrupted by a signal is simply retried.
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "Cannot read " + path.string());
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    if (size > limit) {
        fail(EFBIG, path.string() + " is larger than " + std::to_string(limit) + " bytes");
    }
    bytes.resize(size);
    return bytes;
}

void copyFolder(const fs::path& source, const fs::path& destination) {
    constexpr std::size_t copyLimit = 64 * 1024 * 1024;
    const fs::path parent = destination.parent_path();
    std::string temporary = (parent / ("." + destination.filename().string() + ".XXXXXX")).string();
    // mkdtemp replaces the XXXXXX with unique characters and makes the folder with mode 0700. The
    // leading dot hides it, and placing it beside the destination keeps the rename below within
    // one file system.
    if (::mkdtemp(temporary.data()) == nullptr) {
        fail(errno, "Cannot create a folder beside " + destination.string());
    }
    try {
        for (const std::string& name : listFolder(source)) {
            const fs::path from = source / name;
            std::error_code error;
            // is_regular_file follows links, so a link to a regular file is copied. Subfolders and
            // anything else are left out.
            if (!fs::is_regular_file(from, error)) {
                continue;
            }
            writeFileAtomically(fs::path(temporary) / name, readFile(from, copyLimit), 0600);
        }
        // The finished copy appears at the destination in one rename.
        if (::rename(temporary.c_str(), destination.c_str()) != 0) {
            fail(errno, "Cannot create the folder " + destination.string());
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        throw;
    }
}

void removeFile(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        fail(errno, "Cannot remove " + path.string());
    }
}

} // namespace velmora::brushfiles
