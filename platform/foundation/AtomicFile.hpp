// Files replaced whole: through a temporary beside them, flushed, then renamed
// over them, so that a reader or a crash sees the old file or the new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace velmora {

// One such replacement. The temporary is named by temporaryPathOf and stays
// locked (flock) until it is renamed, which tells a later write's clean-up that
// it is being written. Throws std::system_error; on failure, or when dropped
// uncommitted, the temporary goes and the destination is untouched.
class AtomicFile {
public:
    using BeforeReplace = std::function<void(const std::filesystem::path& temporary)>;

    // `permissions`, else the mode of the file replaced, else 0666 less the umask.
    explicit AtomicFile(std::filesystem::path destination,
                        std::optional<unsigned> permissions = std::nullopt);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }

    void write(std::span<const std::uint8_t> bytes);
    // Flushes the contents, hands the complete temporary to `beforeReplace`,
    // renames it over the destination and flushes the folder. The file
    // replaced is let go of (its blocks freed) on a background queue, since
    // freeing a large file's blocks takes a while.
    void commit(const BeforeReplace& beforeReplace = {});

private:
    void abandon() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

// An AtomicFile holding `bytes`, with `permissions` (0600 by default).
void writeFileAtomically(const std::filesystem::path& destination,
                         std::span<const std::uint8_t> bytes, unsigned permissions = 0600);

// The name of a temporary of a write of `destination`, beside it: "." + the
// destination's name + the program's mark ".velmora-save-" + `unique` (six
// letters or digits; "XXXXXX" for mkostemp). The mark is what no person and no
// other program writes, so that only this program's temporaries are ever taken
// for stale. A name too long for the file system is shortened in the
// destination's part.
std::filesystem::path temporaryPathOf(const std::filesystem::path& destination,
                                      std::string_view unique);

// Whether `name` is one temporaryPathOf gives a temporary of `destination`.
bool isTemporaryNameOf(const std::filesystem::path& destination, std::string_view name);

// Removes the temporaries that earlier writes of `destination` left when they
// were killed before their rename: files so named in its folder, regular,
// this user's own, last changed before `writeStarted` and not locked by a write
// still under way. Anything else is left alone; never throws. Answers how many
// went.
std::size_t removeStaleTemporaries(const std::filesystem::path& destination,
                                   std::chrono::system_clock::time_point writeStarted);

} // namespace velmora
