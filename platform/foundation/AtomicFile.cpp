/*
 * Replaces a file's contents all at once by writing a uniquely named temporary beside the real
 * file, flushing it and renaming it over the target, so a reader sees either the old bytes or all
 * the new ones. An AtomicFile owns the temporary's descriptor: the constructor creates it and
 * copies the replaced file's owners and mode, write appends, and commit flushes, runs an optional
 * hook, renames and syncs the folder. Any failure, and destruction before a commit, closes and
 * unlinks the temporary. Temporary names follow a fixed pattern built from the destination's name,
 * which is how removeStaleTemporaries finds leftovers of earlier writes.
 */
#include "foundation/AtomicFile.hpp"

#include "foundation/DispatchQueue.hpp"
#include "foundation/PrivateFolder.hpp"
#include "foundation/StaleFile.hpp"
#include "foundation/UUID.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora {

namespace {

// Every failure here reaches the caller as a std::system_error carrying the errno value.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// No person or other program names a file so: see temporaryPathOf.
constexpr std::string_view temporaryMark = ".velmora-save-";
constexpr std::size_t uniqueLength = 6;
// Temporary names are kept within this many bytes.
constexpr std::size_t nameLimit = 255;

// Exactly six ASCII letters or digits; anything else is not a name this code made.
bool isRandomPart(std::string_view part) {
    return part.size() == uniqueLength && std::ranges::all_of(part, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// room is 255 - 1 - 14 - 6 = 234 bytes for the name. For "a.png" the prefix is
// ".a.png.velmora-save-". A longer name is cut to 234 bytes, so dot, name, mark and unique part
// total exactly 255. The cut steps back over continuation bytes (10xxxxxx) to a lead byte,
// dropping that character whole.
std::string temporaryPrefix(const std::filesystem::path& destination) {
    std::string name = destination.filename().string();
    const std::size_t room = nameLimit - 1 - temporaryMark.size() - uniqueLength;
    if (name.size() > room) {
        std::size_t cut = room;
        // Not within a character of several bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return "." + name + std::string(temporaryMark);
}

// A bare file name has no parent, so "." keeps the temporary in the current directory.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Uses the full nanosecond modification time, so two writes within one second still compare
// correctly.
std::chrono::system_clock::time_point modified(const struct stat& status) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

} // namespace

// unique is appended as given; only six-character letter-or-digit parts are later recognised as
// temporaries.
std::filesystem::path temporaryPathOf(const std::filesystem::path& destination,
                                      std::string_view unique) {
    return folderOf(destination) / (temporaryPrefix(destination) + std::string(unique));
}

// Only links at the final name are followed. A relative link resolves against the link's own
// folder. Up to 40 links are followed, and a 41st throws ELOOP. The rename thus replaces the real
// file, and the link stays a link.
std::filesystem::path fileNamedBy(const std::filesystem::path& path) {
    constexpr int linkLimit = 40; // the kernel's own
    std::filesystem::path file = path;
    for (int links = 0;; ++links) {
        std::error_code error;
        const std::filesystem::path named = std::filesystem::read_symlink(file, error);
        if (error) {
            return file; // no link; or nothing there, which writing it will say
        }
        if (links == linkLimit) {
            fail(ELOOP, "Cannot follow the links of " + path.string());
        }
        file = named.is_absolute() ? named : folderOf(file) / named;
    }
}

// A path ending in a separator names no file, so nothing counts as its temporary.
bool isTemporaryNameOf(const std::filesystem::path& destination, std::string_view name) {
    if (destination.filename().empty()) {
        return false;
    }
    const std::string prefix = temporaryPrefix(destination);
    return name.starts_with(prefix) && isRandomPart(name.substr(prefix.size()));
}

// Resolves links as the constructor does, so it scans the folder where temporaries are actually
// made; a link loop just removes nothing. A directory error ends the scan with the count so far.
// Only files last modified before writeStarted are offered as stale, so a temporary of a write
// begun later is kept.
std::size_t removeStaleTemporaries(const std::filesystem::path& destination,
                                   std::chrono::system_clock::time_point writeStarted) {
    std::filesystem::path target;
    try {
        target = fileNamedBy(destination);
    } catch (const std::system_error&) {
        return 0;
    }
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folderOf(target), error), end;
         !error && entry != end; entry.increment(error)) {
        const std::filesystem::path& path = entry->path();
        if (isTemporaryNameOf(target, path.filename().string()) &&
            removeStaleFile(path, [&](int, const struct stat& status) {
                return modified(status) < writeStarted;
            })) {
            ++removed;
        }
    }
    return removed;
}

AtomicFile::AtomicFile(std::filesystem::path destination, std::optional<unsigned> permissions)
    : destination_(std::move(destination)), target_(fileNamedBy(destination_)) {
    struct stat replaced {};
    // stat follows links, but target_ is already the end of the chain.
    const bool replacing = ::stat(target_.c_str(), &replaced) == 0;
    // open() itself applies the umask to a new file's 0666.
    for (int attempt = 0; fd_ < 0 && attempt < 8; ++attempt) {
        temporary_ = temporaryPathOf(target_, UUID().uuidString().substr(0, uniqueLength));
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        fail(errno, "Cannot create a temporary file beside " + target_.string());
    }
    ::flock(fd_, LOCK_EX | LOCK_NB);
    // Explicit permissions mean the caller chose, so owners are copied only when replacing without
    // them.
    if (!permissions && replacing) {
        keepOwners(replaced);
    }
    // Explicit permissions win; otherwise the replaced file's mode bits are copied, special bits
    // included, and a new file keeps the umasked 0666.
    const std::optional<mode_t> mode = permissions ? std::optional<mode_t>(mode_t(*permissions))
                                       : replacing ? std::optional<mode_t>(replaced.st_mode & 07777)
                                                   : std::nullopt;
    if (mode && ::fchmod(fd_, *mode) != 0) {
        const int error = errno;
        abandon();
        fail(error, "Cannot set the permissions of " + destination_.string());
    }
}

// Nothing to do if fstat fails or the owners already match; the fallback keeps at least the group.
void AtomicFile::keepOwners(const struct stat& replaced) noexcept {
    struct stat made {};
    if (::fstat(fd_, &made) != 0 ||
        (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid)) {
        return;
    }
    // Another user's file only for a user who may give files away; a group
    // only one this user belongs to. Before the mode: a change of owner drops
    // the set-user and set-group bits.
    if (::fchown(fd_, replaced.st_uid, replaced.st_gid) != 0) {
        (void)::fchown(fd_, uid_t(-1), replaced.st_gid);
    }
}

AtomicFile::~AtomicFile() {
    abandon();
}

// Idempotent: fd_ becomes -1 on the first call, so the destructor does nothing after a commit or
// an earlier failure.
void AtomicFile::abandon() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temporary_.c_str());
    }
}

// Loops over short writes and retries EINTR. Any other error abandons the temporary, so the object
// is spent.
void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            abandon();
            fail(error, "Cannot write " + destination_.string());
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// fsync comes before the hook and the rename, so the target's name never points at data still
// unwritten. The hook gets the temporary's path, and its exception abandons the file and is
// rethrown.
struct stat AtomicFile::commit(const BeforeReplace& beforeReplace) {
    if (::fsync(fd_) != 0) {
        const int error = errno;
        abandon();
        fail(error, "Cannot flush " + destination_.string());
    }
    if (beforeReplace) {
        try {
            beforeReplace(temporary_);
        } catch (...) {
            abandon();
            throw;
        }
    }
    // Taken before the rename; the returned status describes the bytes just written.
    struct stat written {};
    if (::fstat(fd_, &written) != 0) {
        const int error = errno;
        abandon();
        fail(error, "Cannot read the status of " + destination_.string());
    }
    // An O_PATH handle on the file about to be replaced, so its last reference is dropped later on
    // a background queue rather than here.
    const int replaced = ::open(target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        if (replaced >= 0) {
            ::close(replaced);
        }
        abandon();
        fail(error, "Cannot replace " + destination_.string());
    }
    // Flushed above: the lock ends with the name, and nothing is left to report.
    ::close(fd_);
    fd_ = -1;
    // Make the rename itself durable; failing here loses nothing already written.
    syncFolder(folderOf(target_));
    if (replaced >= 0) {
        DispatchQueue::global(DispatchQoS::background).async([replaced] { ::close(replaced); });
    }
    return written;
}

// One call for the whole write; write and commit already abandon the temporary on failure.
struct stat writeFileAtomically(const std::filesystem::path& destination,
                                std::span<const std::uint8_t> bytes,
                                std::optional<unsigned> permissions) {
    AtomicFile file(destination, permissions);
    file.write(bytes);
    return file.commit();
}

} // namespace velmora
