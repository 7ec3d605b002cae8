// The temporary file that holds undo payloads moved out of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// A temporary file that holds undo payloads moved out of memory. It has no
// name in any folder (O_TMPFILE, or a name taken away at once where the file
// system has no unnamed files), so that no other program can cut it short or
// write into it, and nothing of it outlives the program however it ends.
// Space given back is used again. Any thread.
class SnapshotSpillFile {
public:
    // What named files of earlier versions of the program began with.
    static constexpr std::string_view namePrefix = "velmora-undo-";

    // A new file in `folder`, made (mode 0700) when missing; throws
    // std::system_error when it cannot be made.
    static std::unique_ptr<SnapshotSpillFile> create(const std::filesystem::path& folder);
    ~SnapshotSpillFile();
    SnapshotSpillFile(const SnapshotSpillFile&) = delete;
    SnapshotSpillFile& operator=(const SnapshotSpillFile&) = delete;

    // Writes `bytes` into free space and returns where; throws std::system_error.
    uint64_t write(std::span<const uint8_t> bytes);
    // Throws std::system_error when the bytes cannot be read back whole.
    std::vector<uint8_t> read(uint64_t offset, size_t size) const;
    // The space of a write no longer needed.
    void release(uint64_t offset, size_t size);
    // A path that reaches the file from this process only, while it is open.
    std::filesystem::path descriptorPath() const;

    // Removes the named files of `folder` that earlier versions left (they
    // carry our mark) and that no running program holds; returns how many.
    static size_t removeStale(const std::filesystem::path& folder);

private:
    explicit SnapshotSpillFile(int fd);
    uint64_t allocate(uint64_t length);
    void free(uint64_t offset, uint64_t length);

    int fd_;
    std::mutex mutex_;
    // Free space before the end, by offset.
    std::map<uint64_t, uint64_t> holes_;
    uint64_t end_ = 0;
};

} // namespace velmora
