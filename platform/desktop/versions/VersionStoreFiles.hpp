// The versions store's file work: stamps, identity attributes, records, copies, folders, lock.
#pragma once

#include "foundation/UUID.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace velmora {

// The file-system work of the version store: identities in extended attributes,
// versions taken by a copy that is never seen partial, and the store's lock.
// Failures throw std::system_error unless said otherwise.
namespace VersionStoreFiles {

// The extended attribute that carries a document's identity across saves.
inline constexpr const char* identityAttribute = "user.velmora.id";

// What tells one state of a file from another.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0; // nanoseconds since the epoch
    // When the file was made, where the file system says; 0 where it does not.
    // A file made later on a freed inode has another.
    std::int64_t bornNs = 0;

    static FileStamp of(const struct stat& status);
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
    // The same file, wherever it was moved: its inode and, where both are
    // known, its birth time.
    bool isSameFile(const FileStamp& other) const;
};

// The stamp of the regular file at `path` (links followed), with its birth
// time; none for anything else.
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

// The identity kept in the file's extended attribute, if any and well formed.
std::optional<UUID> readIdentity(const std::filesystem::path& path);
// False when the file system or the file refuses the attribute.
bool writeIdentity(const std::filesystem::path& path, const UUID& identity);

// Bytes this user may still write on the file system that holds `path`, or
// would hold it (its nearest existing folder); the most there is when unknown.
std::uint64_t freeBytes(const std::filesystem::path& path);
// Whether `a` and `b` are (or would be) on one file system.
bool onSameFileSystem(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes `folder` and its missing parents, each new one with mode 0700.
void makeFolders(const std::filesystem::path& folder);

// Replaces `path` by `contents` through a temporary file and a rename, without
// waiting for the disk: for small records that may be rebuilt.
void writeRecord(const std::filesystem::path& path, std::string_view contents);
// At most `limit` bytes of the file; none when it cannot be read or is longer.
std::optional<std::string> readRecord(const std::filesystem::path& path, std::size_t limit);

// Copies the file open as `source`, whose stamp is `stamp`, to `destination`
// with the same modification time, through a temporary file in the
// destination's folder, flushed and then renamed: a clone sharing the file's
// blocks where the file system makes one, else a copy of its bytes. A file that
// changes while it is copied (another program writing into it) is not kept:
// the copy would hold a state the file never had. A copy that fails, for want
// of room say, leaves nothing behind.
void copyVersion(int source, const FileStamp& stamp, const std::filesystem::path& destination);

// Names of unfinished copies, removed when found under an exclusive lock.
inline constexpr std::string_view temporaryPrefix = ".keep-";

// The file a save is about to replace, given a second name in the store right
// before the rename, so that once the new file is in place the replaced file
// itself becomes the version: nothing copied, its blocks where they were. The
// name is an unfinished copy's, removed unless adopted, swept after a kill;
// the caller holds the store's lock from the link to the adoption. Never a
// file with other names, another user's, or one a program has open for
// writing: the version would change with their writes.
class ReplacedFileLink {
public:
    // Links the file open as `source`, found at `path`, into `folder`. None
    // where the file system has no links or refuses this one.
    ReplacedFileLink(int source, const std::filesystem::path& path,
                     const std::filesystem::path& folder);
    ~ReplacedFileLink();
    ReplacedFileLink(const ReplacedFileLink&) = delete;
    ReplacedFileLink& operator=(const ReplacedFileLink&) = delete;

    explicit operator bool() const { return !path_.empty(); }

    // Once the rename has let go of the file: makes it the version at
    // `destination` as copyVersion makes a copy (mode 0600, flushed, renamed),
    // without the document's identity. False when the file still has another
    // name (the rename did not replace it, or a link was made meanwhile) or is
    // open for writing: it is copied then. Throws when the file changed since
    // `stamp`.
    bool adopt(int source, const FileStamp& stamp, const std::filesystem::path& destination);

private:
    std::filesystem::path path_;
};

// An advisory lock over the whole store, shared between processes; released
// when the process dies, so a killed save never blocks the next.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& lockFile, bool exclusive);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace VersionStoreFiles

} // namespace velmora
