// How the versions store clones or copies files whole or not at all, measures room, keeps its lock.
#include "desktop/versions/VersionStoreFiles.hpp"

#include "foundation/FileDescriptor.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::VersionStoreFiles {

namespace {

namespace fs = std::filesystem;

// Every failure in this file is thrown as std::system_error in the generic category, carrying the
// errno value and a message that names the file involved.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A temporary file beside `destination`, removed unless renamed into place.
// Not an AtomicFile: the store sweeps what killed copies left by one prefix of
// its own under its lock, whatever version they were for.
class TemporaryFile {
public:
    // mkostemp fills in the trailing XXXXXX in place, so path_ must hold the template as a mutable
    // string. The file is made in destination's own folder, so the final rename stays within one
    // folder. O_CLOEXEC keeps the descriptor out of programs this process starts.
    explicit TemporaryFile(const fs::path& destination) {
        path_ = (destination.parent_path() / (std::string(temporaryPrefix) + "XXXXXX")).string();
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            fail(errno, "Cannot create a temporary file beside " + destination.string());
        }
    }
    // Unless closeAndRename succeeded, the file is unlinked. A throw anywhere during a copy
    // therefore leaves nothing behind. A file left by a killed process still carries the prefix,
    // so the store can sweep it.
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!renamed_) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // The descriptor is taken out of fd_ before close, so the destructor never closes it a second
    // time, even when close fails. renamed_ is set only after rename succeeds, so a failed rename
    // still unlinks the temporary file.
    void closeAndRename(const fs::path& destination) {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            fail(errno, "Cannot close " + path_);
        }
        if (::rename(path_.c_str(), destination.c_str()) != 0) {
            fail(errno, "Cannot rename " + path_ + " to " + destination.string());
        }
        renamed_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// write may take fewer bytes than asked, so each pass advances data and shrinks size by n until
// nothing is left. Example: 10 bytes written as 6, then 4. EINTR retries without advancing; any
// other error throws.
void writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "Cannot write " + name);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A clone shares the file's blocks and takes no room for its bytes.
bool cloned(int source, int destination, std::uint64_t size, const std::string& name) {
    // These errors mean no clone can be made between these two files, for example across file
    // systems or where cloning is unsupported. false then hands the work to copying; any other
    // error throws.
    if (::ioctl(destination, FICLONE, source) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL ||
            errno == ENOSYS) {
            return false;
        }
        fail(errno, "Cannot clone into " + name);
    }
    // The size is checked against the stamp, so a file that grew or shrank after it was stamped is
    // refused rather than kept under a stamp it no longer matches.
    struct stat status {};
    if (::fstat(destination, &status) != 0 || std::uint64_t(status.st_size) != size) {
        fail(EIO, "The file changed while it was copied into " + name);
    }
    return true;
}

// A clone where the file system makes one; else the kernel copies, and a
// plain read and write loop where it will not.
void copyContents(int source, int destination, std::uint64_t size, const std::string& name) {
    if (cloned(source, destination, size, name)) {
        return;
    }
    // copy_file_range advances in and out itself. Each call asks only for what remains: for 10
    // MiB, a first call that moves 4 MiB is followed by a request for 6 MiB.
    loff_t in = 0;
    loff_t out = 0;
    bool kernelCopy = true;
    while (kernelCopy && static_cast<std::uint64_t>(in) < size) {
        const ssize_t n = ::copy_file_range(source, &in, destination, &out,
                                            static_cast<std::size_t>(size - std::uint64_t(in)), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // These errors mean the kernel will not copy between these files. kernelCopy goes
            // false, and the loop below resumes at offset in, keeping the bytes already copied.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                fail(errno, "Cannot copy into " + name);
            }
            kernelCopy = false;
        } else if (n == 0) {
            break; // the source shrank meanwhile: the size check below refuses it
        }
    }
    // Here in is short of size only when the loop broke on n == 0, which means the source ended
    // early.
    if (kernelCopy) {
        if (static_cast<std::uint64_t>(in) != size) {
            fail(EIO, "The file changed while it was copied into " + name);
        }
        return;
    }
    // The fallback reads 1 MiB at a time with pread at explicit offsets, so the source's file
    // offset is never used. copy_file_range with offset pointers leaves the destination's file
    // offset unmoved, so each write is placed by seeking to done.
    std::vector<char> buffer(std::size_t(1) << 20);
    std::uint64_t done = static_cast<std::uint64_t>(in);
    while (done < size) {
        const ssize_t n = ::pread(source, buffer.data(), buffer.size(), static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "Cannot read the file copied into " + name);
        }
        if (n == 0) {
            fail(EIO, "The file changed while it was copied into " + name);
        }
        if (::lseek(destination, static_cast<off_t>(done), SEEK_SET) < 0) {
            fail(errno, "Cannot seek in " + name);
        }
        writeAll(destination, buffer.data(), static_cast<std::size_t>(n), name);
        done += static_cast<std::uint64_t>(n);
    }
}

// Whether no process has the file open for writing, which a read lease is
// refused for; false where the file system grants no leases.
bool writtenByNobody(int fd) {
    // A lease broken meanwhile signals its holder: by a signal ignored unless asked for.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        // Either refusal answers false, so a caller treats the file as possibly still being
        // written.
        return false;
    }
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    // The lease is only a probe and is released at once, so the answer holds for that instant
    // alone.
    return true;
}

// Walks up to the nearest path that exists, so stat and statvfs can measure a folder not yet made.
// Example: for /a/b/c with only /a present, the answer is /a. It stops at the root or at a
// relative path with no parent.
fs::path nearestExisting(fs::path path) {
    std::error_code error;
    while (!fs::exists(path, error) && path.has_parent_path() && path.parent_path() != path) {
        path = path.parent_path();
    }
    return path;
}

// Any write into a file changes this, even one that puts the file's time back.
timespec changedTime(int fd, const std::string& name) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        fail(errno, "Cannot read the file copied into " + name);
    }
    // st_ctim is taken rather than st_mtim because a program can set the modification time back
    // but cannot set the change time.
    return status.st_ctim;
}

} // namespace

// Modification time becomes one count of nanoseconds: 2 s and 5 ns give 2000000005. stat supplies
// no birth time, so none is given here.
FileStamp FileStamp::of(const struct stat& status) {
    return FileStamp{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size),
                     std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// Size and time are not compared, since one file may have been rewritten. A birth time tells apart
// a new file that reuses an inode; where either stamp has none (0), device and inode decide alone.
bool FileStamp::isSameFile(const FileStamp& other) const {
    return device == other.device && inode == other.inode &&
           (bornNs == 0 || other.bornNs == 0 || bornNs == other.bornNs);
}

// With flags 0, statx follows a symbolic link to the file it names. Anything but a regular file
// answers none. bornNs is set only when stx_mask shows the file system supplied a birth time.
std::optional<FileStamp> stampOf(const fs::path& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0 ||
        !S_ISREG(status.stx_mode)) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const statx_timestamp& time) {
        return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    FileStamp stamp{makedev(status.stx_dev_major, status.stx_dev_minor),
                    static_cast<ino_t>(status.stx_ino), status.stx_size,
                    nanoseconds(status.stx_mtime)};
    if ((status.stx_mask & STATX_BTIME) != 0) {
        stamp.bornNs = nanoseconds(status.stx_btime);
    }
    return stamp;
}

// n <= 0 covers both a missing attribute and an empty one. A value longer than the buffer also
// fails getxattr, so it likewise answers none.
std::optional<UUID> readIdentity(const fs::path& path) {
    char value[64];
    const ssize_t n = ::getxattr(path.c_str(), identityAttribute, value, sizeof value);
    if (n <= 0) {
        return std::nullopt;
    }
    return UUID::fromString(std::string_view(value, static_cast<std::size_t>(n)));
}

// Flags 0 create the attribute or replace it. Any failure answers false, for example on a file
// system without user attributes, leaving the caller to record the identity some other way.
bool writeIdentity(const fs::path& path, const UUID& identity) {
    const std::string text = identity.uuidString();
    return ::setxattr(path.c_str(), identityAttribute, text.data(), text.size(), 0) == 0;
}

// When the folder cannot be measured, the maximum is answered, so a check for room never stands in
// a save's way. f_bavail counts blocks free to unprivileged users in units of f_frsize: 1000
// blocks of 4096 give 4096000 bytes.
std::uint64_t freeBytes(const fs::path& path) {
    struct statvfs status {};
    if (::statvfs(nearestExisting(path).c_str(), &status) != 0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return std::uint64_t(status.f_bavail) * status.f_frsize;
}

// Paths that do not exist yet are measured by their nearest existing ancestor. A failed stat on
// either side answers false.
bool onSameFileSystem(const fs::path& a, const fs::path& b) {
    struct stat first {
    }, second{};
    return ::stat(nearestExisting(a).c_str(), &first) == 0 &&
           ::stat(nearestExisting(b).c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

// Parents are made first, each with mode 0700. EEXIST is accepted because another process sharing
// the store may make the same folder at the same moment. A folder that already exists keeps its
// mode.
void makeFolders(const fs::path& folder) {
    if (folder.empty() || fs::is_directory(folder)) {
        return;
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        makeFolders(folder.parent_path());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(errno, "Cannot create the folder " + folder.string());
    }
}

// The record is written beside its final path and renamed over it, so a reader sees either the
// whole old record or the whole new one.
void writeRecord(const fs::path& path, std::string_view contents) {
    TemporaryFile temporary(path);
    writeAll(temporary.fd(), contents.data(), contents.size(), temporary.path());
    temporary.closeAndRename(path);
}

// Up to limit + 1 bytes are read, so one byte beyond limit proves the record too long. Example:
// with limit 4, a 5-byte file answers none and a 4-byte file answers its text. A missing file or a
// read error also answers none.
std::optional<std::string> readRecord(const fs::path& path, std::size_t limit) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    std::string text(limit + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done > limit) {
        return std::nullopt;
    }
    text.resize(done);
    return text;
}

// Any write to the source during the copy changes its change time. The copy then fails with
// EAGAIN, and the temporary file is unlinked.
void copyVersion(int source, const FileStamp& stamp, const fs::path& destination) {
    TemporaryFile temporary(destination);
    const timespec before = changedTime(source, temporary.path());
    copyContents(source, temporary.fd(), stamp.size, temporary.path());
    const timespec after = changedTime(source, temporary.path());
    if (before.tv_sec != after.tv_sec || before.tv_nsec != after.tv_nsec) {
        fail(EAGAIN, "The file changed while it was copied into " + temporary.path());
    }
    constexpr std::int64_t billion = 1'000'000'000;
    // Splits modifiedNs into seconds and a non-negative nanosecond part, even before 1970:
    // -1500000000 gives seconds -2 and nanoseconds 500000000. UTIME_OMIT leaves the access time
    // alone.
    const std::int64_t nanoseconds = ((stamp.modifiedNs % billion) + billion) % billion;
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>((stamp.modifiedNs - nanoseconds) / billion),
                                static_cast<long>(nanoseconds)}};
    // The version is readable by its owner alone and carries the document's modification time. It
    // is flushed before the rename, so its name never points to contents that are not yet on disk.
    if (::fchmod(temporary.fd(), 0600) != 0 || ::futimens(temporary.fd(), times) != 0) {
        fail(errno, "Cannot set the attributes of " + temporary.path());
    }
    if (::fsync(temporary.fd()) != 0) {
        fail(errno, "Cannot flush " + temporary.path());
    }
    temporary.closeAndRename(destination);
}

// Only a file with one name, owned by this user, is linked. Otherwise path_ stays empty and the
// caller copies instead. The link's name starts with the prefix the store sweeps.
ReplacedFileLink::ReplacedFileLink(int source, const fs::path& path, const fs::path& folder) {
    struct stat opened {};
    if (::fstat(source, &opened) != 0 || opened.st_nlink != 1 || opened.st_uid != ::geteuid()) {
        return;
    }
    const fs::path link = folder / (std::string(temporaryPrefix) + UUID().uuidString());
    if (::link(path.c_str(), link.c_str()) != 0) {
        return; // EXDEV, EPERM, EMLINK...: copied instead
    }
    // The name may have been given to another file since it was opened.
    struct stat linked {};
    // A link count of 2 means the document's name and this link alone. On any mismatch the link is
    // undone.
    if (::lstat(link.c_str(), &linked) != 0 || linked.st_dev != opened.st_dev ||
        linked.st_ino != opened.st_ino || linked.st_nlink != 2) {
        ::unlink(link.c_str());
        return;
    }
    path_ = link;
}

// A link that was never adopted is removed, so the store holds no stray name for the file.
ReplacedFileLink::~ReplacedFileLink() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

// Called once the save's rename has taken the document's name, so the link should be the file's
// only name. On false the link stays for the destructor to remove, and the caller copies instead.
bool ReplacedFileLink::adopt(int source, const FileStamp& stamp, const fs::path& destination) {
    struct stat status {};
    if (::fstat(source, &status) != 0) {
        fail(errno, "Cannot read the file kept as " + destination.string());
    }
    // Another name, or a program that has it open, could still write into it.
    if (status.st_nlink != 1 || !writtenByNobody(source)) {
        return false;
    }
    const FileStamp now = FileStamp::of(status);
    if (now.size != stamp.size || now.modifiedNs != stamp.modifiedNs) {
        fail(EAGAIN, "The file changed before it was kept as " + destination.string());
    }
    // Its one name is the store's: what is done to the file is done to the version alone.
    if (::fchmod(source, 0600) != 0) {
        fail(errno, "Cannot set the attributes of " + path_.string());
    }
    ::fremovexattr(source, identityAttribute); // a version is no document
    if (::fsync(source) != 0) {
        fail(errno, "Cannot flush " + path_.string());
    }
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
        fail(errno, "Cannot rename " + path_.string() + " to " + destination.string());
    }
    // Cleared so the destructor does not unlink the version just kept.
    path_.clear();
    return true;
}

// The lock file is created with mode 0600 if it is missing. flock waits for a shared or exclusive
// hold and retries on EINTR. The descriptor moves into fd_ only once the lock is held, so a
// failure closes it.
FolderLock::FolderLock(const fs::path& lockFile, bool exclusive) {
    FileDescriptor fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        fail(errno, "Cannot open the lock " + lockFile.string());
    }
    while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            fail(errno, "Cannot lock " + lockFile.string());
        }
    }
    fd_ = fd.release();
}

FolderLock::~FolderLock() {
    ::close(fd_); // releases the lock
}

} // namespace velmora::VersionStoreFiles
