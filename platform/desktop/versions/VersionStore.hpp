// The versions store's one entry: keep, list and thin versions, and replace a document's file.
#pragma once

#include "desktop/versions/DocumentVersion.hpp"
#include "foundation/URL.hpp"
#include "foundation/UUID.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmora {

namespace VersionStoreFiles {
struct FileStamp;
class ReplacedFileLink;
} // namespace VersionStoreFiles

// The earlier versions of documents, kept in a folder of their own, one
// subfolder per document. A document is known by an identity that follows it
// through saves, renames and moves: a UUID in its extended attribute
// "user.velmora.id", and where the file system has none, a record of the
// file's device, inode, size, time and birth time and of its path.
//
// A document at a symbolic link is the file the link names (fileNamedBy): its
// identity, versions and replacement are that file's, and the link stays.
//
// A save replaces a document's file by replaceFile: the new contents are
// written to a temporary file beside it, which takes the document's identity
// right before the writer renames it into place; the file it replaces, held
// open, is then kept as a version: where the store shares its disk, that very
// file, linked into the store right before the rename (nothing copied); else a
// clone or a copy. The save never waits for room the version takes: a version
// that cannot be kept is given up. A file that holds only what an autosave
// wrote is kept only when none of the document's versions was kept in the last
// hour, so that the store's room goes to the states the user saved or opened.
// A writer that keeps its temporary file to itself calls keepVersion(url),
// writes, then adoptIdentity(url). Several processes may share one store.
class VersionStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::uint64_t defaultSizeLimit = std::uint64_t(2) << 30;

    struct Options {
        std::uint64_t sizeLimit = defaultSizeLimit; // all documents' versions together
        Clock clock;                                // the system clock when empty
        bool extendedAttributes = true;             // false: only the recorded stamps and paths
    };

    // The store in `folder` (made with mode 0700 when first needed).
    explicit VersionStore(std::filesystem::path folder);
    VersionStore(std::filesystem::path folder, Options options);

    // $XDG_DATA_HOME/velmora/Versions, else ~/.local/share/velmora/Versions;
    // none while tests run (VELMORA_TEST) or without a home.
    static std::optional<std::filesystem::path> standardFolder();
    // The process's store in the standard folder; null where there is none.
    static std::shared_ptr<VersionStore> standard();

    const std::filesystem::path& folder() const { return folder_; }

    // Keeps the file at `document` as it is now, before a save replaces it:
    // a copy of its own (its blocks shared where the file system clones them),
    // never a link, since another program may still write into the file
    // replaced; then thins the document's versions and holds the store to its
    // size limit. The version just kept stays even when it alone is
    // over the limit. Keeping the same state twice keeps it once. None when
    // there is no regular file at `document`. Throws std::system_error when
    // the version cannot be kept (also when the file changes while it is
    // copied, or when it would leave no room for the document's next save);
    // the file is left as it was, without even its change time touched. May
    // run on any thread.
    std::optional<DocumentVersion> keepVersion(const URL& document);

    // Gives the written-but-not-renamed `temporary` the identity of the
    // document at `document` (a new one when there is no file there yet), so
    // the history follows the new file. Never throws: a store that cannot
    // record the identity only loses the history's link, and says so in the log.
    void adoptIdentity(const URL& document, const std::filesystem::path& temporary) noexcept;
    // The same for a writer that hides its temporary file: called once the
    // new file is in place, it finds the document by its path.
    void adoptIdentity(const URL& document) noexcept;

    // What the file a save replaces holds, which says whether it is kept.
    enum class Replaced {
        saved,     // what the user saved or opened, or another program wrote
        autosaved, // what an autosave wrote: kept at most once an hour
    };

    // Called by a writer with its complete temporary file, right before the
    // rename that puts it in place of the document.
    using BeforeReplace = std::function<void(const std::filesystem::path& temporary)>;
    // A whole save: `write` writes the new contents through a temporary file
    // beside `document` (an AtomicFile) and calls the hook it is given right
    // before its rename. Throws what `write` throws, leaving `document` as it
    // was and keeping no version. On a nearly full disk the store shares,
    // its oldest versions make room for the save first. Once the new file is
    // in place, the file it replaced is kept as a version (an autosaved one
    // only an hour after the document's last version, by the store's clock),
    // on the calling thread, where room for another save stays beside it: the
    // file itself when it has no other name and no program has it open for
    // writing; a version that cannot be kept is logged, leaves nothing partly
    // written in the store, and the save stands.
    void replaceFile(const URL& document,
                     const std::function<void(const BeforeReplace& beforeReplace)>& write,
                     Replaced kind = Replaced::saved);
    // The same for contents in memory. The file keeps the permissions and group
    // of the one it replaces (0666 less the umask for a new one). Answers what
    // AtomicFile::commit answers. Throws std::system_error.
    struct stat replaceFile(const URL& document, std::span<const std::uint8_t> bytes,
                            Replaced kind = Replaced::saved);

    // The document's versions, newest first; empty for a document the store
    // does not know. Damaged versions are listed with their error.
    std::vector<DocumentVersion> versions(const URL& document) const;

    // Thins every document's versions, holds the store to its size limit and
    // removes copies left unfinished by a killed process. Versions thinned out
    // leave the store at once; their files are deleted on a background queue.
    // Failures are logged, never thrown: thinning is tried again at each keep.
    void thin() noexcept;

    // Bytes taken by every kept version.
    std::uint64_t totalSize() const;

    // While one lives, neither thinning nor the size limit takes `version`: a
    // restore keeps the current state first, which must not cost the state it
    // brings back.
    class Spared {
    public:
        Spared(VersionStore& store, const URL& version);
        ~Spared();
        Spared(const Spared&) = delete;
        Spared& operator=(const Spared&) = delete;

    private:
        VersionStore& store_;
        std::filesystem::path path_;
    };

private:
    class Lock;

    // With the lock held: keeps the file open as `fd` among the document's
    // versions; `replaced` when a save has just put another in its place,
    // then by `link` where there is one.
    DocumentVersion keepLocked(const UUID& identity, int fd,
                               const VersionStoreFiles::FileStamp& stamp,
                               const std::filesystem::path& document, bool replaced,
                               VersionStoreFiles::ReplacedFileLink* link = nullptr);
    // Takes the lock into `lock` unless it is held there already.
    std::optional<UUID> adoptIdentityOrLog(const URL& document,
                                           const std::filesystem::path& temporary,
                                           std::optional<Lock>& lock) noexcept;

    // Before a save of `document` on a disk the store shares and that lacks
    // `needed` free bytes: the oldest versions of any document go, at once,
    // until there is room or none is left. The save comes first.
    void makeRoom(const std::filesystem::path& document, std::uint64_t needed) noexcept;
    void discard(const std::filesystem::path& version) const;
    void thinLocked(const std::filesystem::path& keep) noexcept;
    void thinOrThrow(const std::filesystem::path& keep);
    std::chrono::system_clock::time_point now() const;
    bool isSpared(const std::filesystem::path& version) const;
    // Whether a version of the document was kept less than an hour ago.
    bool keptWithinTheHour(const UUID& identity) const;

    std::filesystem::path folder_;
    Options options_;
    // In memory only: a store that has not seen a document's last keep keeps
    // its next autosaved file.
    mutable std::mutex mutex_;
    std::map<std::string, std::chrono::system_clock::time_point> lastKept_; // by identity
    std::vector<std::filesystem::path> spared_;
};

} // namespace velmora
