// What tells whether a document's file was changed by another program since
// the document read or wrote it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace velmora {

// The file's content as a stat tells it: replacing the file changes its inode,
// writing into it its size or time. What leaves the content as it was (another
// name, a name removed, a new mode or owner) changes only the change time and
// the link count, which are left out: no question for them. A writer that puts
// back both the size and the time goes unseen. Only a stat: the file's bytes
// are never read again.
struct FileChangeStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;

    // None when there is no regular file at `path` (links followed).
    static std::optional<FileChangeStamp> of(const std::filesystem::path& path);
    static FileChangeStamp of(const struct stat& status);
    friend bool operator==(const FileChangeStamp&, const FileChangeStamp&) = default;
};

} // namespace velmora
