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
#include <sys/stat.h>

namespace velmora {

// One such replacement. A destination that is a symbolic link stays one: the
// file it names is replaced (fileNamedBy), through a temporary beside that
// file, so that the rename stays on its file system. The temporary is named by
// temporaryPathOf and stays locked (flock) until it is renamed, which tells a
// later write's clean-up that it is being written. Throws std::system_error; on
// failure, or when dropped uncommitted, the temporary goes and the destination
// is untouched.
class AtomicFile {
public:
    using BeforeReplace = std::function<void(const std::filesystem::path& temporary)>;

    // `permissions`, else the mode of the file replaced, with its owner and
    // group where this user may give them, else 0666 less the umask.
    explicit AtomicFile(std::filesystem::path destination,
                        std::optional<unsigned> permissions = std::nullopt);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    // The path given, which errors name.
    const std::filesystem::path& destination() const { return destination_; }
    // The file replaced: the destination, or the file it links to.
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }

    void write(std::span<const std::uint8_t> bytes);
    // Flushes the contents, hands the complete temporary to `beforeReplace`,
    // renames it over the target and flushes the folder. Answers the status of
    // the file put in place, taken from the descriptor written once
    // `beforeReplace` has run, before the rename lets any other program reach
    // it. The file replaced is let go of (its blocks freed) on a background
    // queue, since freeing a large file's blocks takes a while.
    struct stat commit(const BeforeReplace& beforeReplace = {});

private:
    void abandon() noexcept;
    void keepOwners(const struct stat& replaced) noexcept;

    std::filesystem::path destination_;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

// An AtomicFile holding `bytes`, with `permissions` (0600 by default; none
// keeps the replaced file's). Answers what AtomicFile::commit answers.
struct stat writeFileAtomically(const std::filesystem::path& destination,
                                std::span<const std::uint8_t> bytes,
                                std::optional<unsigned> permissions = 0600);

// The file `path` names: while its last component is a symbolic link, the path
// that link holds (taken from the link's folder when relative); `path` itself
// when it is no link. A link to nothing gives where its file would be. Throws
// std::system_error (ELOOP) past 40 links.
std::filesystem::path fileNamedBy(const std::filesystem::path& path);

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
// were killed before their rename: files so named beside the file it names
// (fileNamedBy), regular, this user's own, last changed before `writeStarted`
// and not locked by a write still under way. Anything else is left alone;
// never throws. Answers how many went.
std::size_t removeStaleTemporaries(const std::filesystem::path& destination,
                                   std::chrono::system_clock::time_point writeStarted);

} // namespace velmora
