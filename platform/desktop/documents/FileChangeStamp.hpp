// What tells whether a document's file was changed by another program since
// the document read or wrote it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace velmora {

// Replacing the file changes its inode; writing into it its size, its time
// or, when the writer puts the time back, its change time, which no program
// can set. Only a stat: the file's bytes are never read again.
struct FileChangeStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    // None when there is no regular file at `path` (links followed).
    static std::optional<FileChangeStamp> of(const std::filesystem::path& path);
    friend bool operator==(const FileChangeStamp&, const FileChangeStamp&) = default;
};

} // namespace velmora
