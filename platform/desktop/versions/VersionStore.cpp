// How the versions store keeps, lists and thins versions, replaces files and makes room for saves.
#include "desktop/versions/VersionStore.hpp"

#include "desktop/versions/VersionStoreFiles.hpp"
#include "desktop/versions/VersionStoreIdentities.hpp"
#include "desktop/versions/VersionStoreKeptFile.hpp"
#include "desktop/versions/VersionStoreThinning.hpp"
#include "foundation/AtomicFile.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/FileDescriptor.hpp"
#include "foundation/Logger.hpp"
#include "foundation/PrivateFolder.hpp"
#include "foundation/XDGBaseFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace velmora {

namespace fs = std::filesystem;
using namespace VersionStoreFiles;

namespace {

// Freeing a large file's blocks takes long on some file systems, so versions
// leave the store by a rename into this folder and are deleted from it later,
// off the saving thread (after a crash, by the next store that thins).
constexpr std::string_view removedName = ".removed";

// How far apart the versions autosaves keep are, at least.
constexpr auto autosavedSpacing = std::chrono::hours(1);

const Logger& versionLogs() {
    static const Logger* log = new Logger("com.tovik.Velmora", "Versions");
    return *log;
}

void removeFile(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        versionLogs().error("Cannot remove the version %{public}s: %{public}s", path.string(),
                            std::system_category().message(errno));
    }
}

void emptyRemoved(const fs::path& removed) {
    std::error_code error;
    for (fs::directory_iterator it(removed, error), end; !error && it != end; it.increment(error)) {
        removeFile(it->path());
    }
}

bool isInside(const fs::path& path, const fs::path& folder) {
    const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// The document's file: the file a link at its path names.
fs::path fileOf(const URL& document) {
    try {
        return fileNamedBy(document.filePath());
    } catch (const std::system_error&) {
        return document.filePath(); // links in a loop: reading or writing it says so
    }
}

// The room a save of a file of `size` bytes wants: the file, and an eighth
// more for its growth and the file system's own records.
std::uint64_t saveRoom(std::uint64_t size) {
    return size + size / 8;
}

// A document's file open for reading, whatever becomes of its name.
struct OpenFile {
    FileDescriptor fd;
    FileStamp stamp;
};

// None when there is no regular file at `path`.
std::unique_ptr<OpenFile> openToKeep(const fs::path& path) {
    std::unique_ptr<OpenFile> file(
        new OpenFile{FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), {}});
    if (file->fd.get() < 0) {
        if (errno == ENOENT) {
            return nullptr;
        }
        throw std::system_error(errno, std::generic_category(),
                                "Cannot read " + path.string() + " to keep a version of it");
    }
    struct stat status {};
    if (::fstat(file->fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    file->stamp = FileStamp::of(status);
    return file;
}

} // namespace

// The store's lock. Writers make the folder first and must have the lock;
// readers go on without it when it cannot be taken, as listing changes nothing.
class VersionStore::Lock {
public:
    Lock(const VersionStore& store, bool exclusive) {
        const fs::path file = store.folder_ / ".lock";
        if (exclusive) {
            makeFolders(store.folder_);
            lock_.emplace(file, true);
            return;
        }
        try {
            lock_.emplace(file, false);
        } catch (const std::system_error& error) {
            versionLogs().error("Listing versions unlocked: %{public}s", error.what());
        }
    }

private:
    std::optional<FolderLock> lock_;
};

VersionStore::VersionStore(fs::path folder) : VersionStore(std::move(folder), Options()) {}

VersionStore::VersionStore(fs::path folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {}

std::optional<fs::path> VersionStore::standardFolder() {
    if (std::getenv("VELMORA_TEST") != nullptr) {
        return std::nullopt;
    }
    const auto data = xdgBaseFolder("XDG_DATA_HOME", fs::path(".local") / "share");
    if (!data) {
        return std::nullopt;
    }
    return *data / "velmora" / "Versions";
}

std::shared_ptr<VersionStore> VersionStore::standard() {
    static const std::shared_ptr<VersionStore> store = [] {
        const auto folder = standardFolder();
        return folder ? std::make_shared<VersionStore>(*folder) : nullptr;
    }();
    return store;
}

std::chrono::system_clock::time_point VersionStore::now() const {
    return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

VersionStore::Spared::Spared(VersionStore& store, const URL& version)
    : store_(store), path_(version.filePath().lexically_normal()) {
    const std::lock_guard lock(store_.mutex_);
    store_.spared_.push_back(path_);
}

VersionStore::Spared::~Spared() {
    const std::lock_guard lock(store_.mutex_);
    store_.spared_.erase(std::find(store_.spared_.begin(), store_.spared_.end(), path_));
}

bool VersionStore::isSpared(const fs::path& version) const {
    const std::lock_guard lock(mutex_);
    return std::find(spared_.begin(), spared_.end(), version.lexically_normal()) != spared_.end();
}

bool VersionStore::keptWithinTheHour(const UUID& identity) const {
    const auto time = now();
    const std::lock_guard lock(mutex_);
    const auto kept = lastKept_.find(identity.uuidString());
    return kept != lastKept_.end() && time - kept->second < autosavedSpacing;
}

std::optional<DocumentVersion> VersionStore::keepVersion(const URL& document) {
    const fs::path path = fileOf(document);
    // A version opened and saved as a document would be replaced in place.
    if (isInside(path, folder_)) {
        return std::nullopt;
    }
    const auto file = openToKeep(path);
    if (!file) {
        return std::nullopt;
    }
    const Lock lock(*this, true);
    const VersionStoreIdentities identities(folder_, options_.extendedAttributes);
    // The document's file stays as it is: a program watching it sees no change.
    const UUID identity =
        identities.identityOf(path, VersionStoreIdentities::Assign::recorded).value_or(UUID());
    identities.record(identity, path, path);
    return keepLocked(identity, file->fd.get(), file->stamp, path, false);
}

DocumentVersion VersionStore::keepLocked(const UUID& identity, int fd, const FileStamp& stamp,
                                         const fs::path& document, bool replaced,
                                         ReplacedFileLink* link) {
    const fs::path folder = folder_ / identity.uuidString();
    const auto kept = VersionStoreKeptFile::make(folder, stamp, document);
    if (!kept.damage().empty()) {
        // Room for the next save stays beside the version. It holds the
        // file's size for good (a clone too, once the file is replaced), but
        // for a file just replaced on the same disk, whose room it takes over.
        const std::uint64_t taken =
            replaced && onSameFileSystem(folder_, document) ? 0 : stamp.size;
        const std::uint64_t room = freeBytes(folder_);
        const auto current = stampOf(document);
        if (room < taken || room - taken < saveRoom(current ? current->size : stamp.size)) {
            throw std::system_error(ENOSPC, std::generic_category(),
                                    "Keeping it would leave no room for the next save");
        }
        makeFolders(folder);
        removeFile(kept.path); // a damaged earlier keep of this state is replaced
        if (link == nullptr || !*link || !link->adopt(fd, stamp, kept.path)) {
            copyVersion(fd, stamp, kept.path);
        }
        syncFolder(folder);
        const auto time = now();
        const std::lock_guard hold(mutex_);
        lastKept_[identity.uuidString()] = time;
    }
    thinLocked(kept.path);
    return kept.version();
}

std::optional<UUID> VersionStore::adoptIdentityOrLog(const URL& document, const fs::path& temporary,
                                                     std::optional<Lock>& lock) noexcept {
    try {
        const fs::path path = fileOf(document);
        if (!lock) {
            lock.emplace(*this, true);
        }
        const VersionStoreIdentities identities(folder_, options_.extendedAttributes);
        const UUID identity =
            identities.identityOf(path, VersionStoreIdentities::Assign::marked).value_or(UUID());
        identities.give(identity, temporary);
        identities.record(identity, path, temporary);
        return identity;
    } catch (const std::exception& error) {
        versionLogs().error("Cannot record the identity of %{public}s: %{public}s", document.path(),
                            error.what());
        return std::nullopt;
    }
}

void VersionStore::adoptIdentity(const URL& document, const fs::path& temporary) noexcept {
    std::optional<Lock> lock;
    adoptIdentityOrLog(document, temporary, lock);
}

void VersionStore::adoptIdentity(const URL& document) noexcept {
    adoptIdentity(document, fileOf(document));
}

void VersionStore::replaceFile(const URL& document,
                               const std::function<void(const BeforeReplace&)>& write,
                               Replaced kind) {
    const fs::path path = fileOf(document);
    std::unique_ptr<OpenFile> replaced;
    std::optional<UUID> identity;
    // Held from right before the rename until the version is kept, so that no
    // sweep of unfinished copies takes the replaced file's link meanwhile.
    std::optional<Lock> lock;
    std::optional<ReplacedFileLink> link; // removed unless adopted, before the lock goes
    bool keep = true;
    const auto giveUp = [&](const char* why) {
        versionLogs().error("No version of %{public}s was kept: %{public}s", document.path(), why);
    };
    if (const auto current = stampOf(path)) {
        makeRoom(path, saveRoom(current->size));
    }
    write([&](const fs::path& temporary) {
        // The file the rename replaces, as it is then.
        try {
            replaced = isInside(path, folder_) ? nullptr : openToKeep(path);
        } catch (const std::exception& error) {
            giveUp(error.what());
        }
        identity = adoptIdentityOrLog(document, temporary, lock);
        if (!replaced || !identity) {
            return;
        }
        keep = kind == Replaced::saved || !keptWithinTheHour(*identity);
        const fs::path folder = folder_ / identity->uuidString();
        // A state kept already needs no link; a file on another disk gets none.
        if (keep && !VersionStoreKeptFile::make(folder, replaced->stamp, path).damage().empty()) {
            link.emplace(replaced->fd.get(), path, folder);
        }
    });
    if (!replaced || !identity) {
        return;
    }
    // Kept only now, from the file the rename let go of: the save's own
    // writing never competed with the version for the disk's room.
    try {
        if (keep) {
            keepLocked(*identity, replaced->fd.get(), replaced->stamp, path, true,
                       link ? &*link : nullptr);
        }
    } catch (const std::exception& error) {
        giveUp(error.what());
    }
    link.reset();
    lock.reset();
    // Freeing the replaced file's blocks may take a while.
    DispatchQueue::global(DispatchQoS::background).async([fd = replaced->fd.release()] {
        ::close(fd);
    });
}

struct stat VersionStore::replaceFile(const URL& document, std::span<const std::uint8_t> bytes,
                                      Replaced kind) {
    struct stat written {};
    replaceFile(
        document,
        [&](const BeforeReplace& beforeReplace) {
            AtomicFile file(document.filePath());
            file.write(bytes);
            written = file.commit(beforeReplace);
        },
        kind);
    return written;
}

std::vector<DocumentVersion> VersionStore::versions(const URL& document) const {
    std::error_code error;
    if (!fs::is_directory(folder_, error)) {
        return {};
    }
    const Lock lock(*this, false);
    const auto identity = VersionStoreIdentities(folder_, options_.extendedAttributes)
                              .identityOf(fileOf(document), VersionStoreIdentities::Assign::none);
    if (!identity) {
        return {};
    }
    std::vector<DocumentVersion> list;
    for (const auto& file : VersionStoreKeptFile::inFolder(folder_ / identity->uuidString())) {
        list.push_back(file.version());
    }
    std::sort(list.begin(), list.end(), [](const DocumentVersion& a, const DocumentVersion& b) {
        return a.savedAt != b.savedAt ? a.savedAt > b.savedAt : a.url.path() > b.url.path();
    });
    return list;
}

void VersionStore::thin() noexcept {
    try {
        const Lock lock(*this, true);
        thinLocked({});
    } catch (const std::exception& error) {
        versionLogs().error("Cannot thin the versions: %{public}s", error.what());
    }
}

void VersionStore::discard(const fs::path& version) const {
    const fs::path removed = folder_ / removedName;
    makeFolders(removed);
    if (::rename(version.c_str(), (removed / UUID().uuidString()).c_str()) != 0) {
        removeFile(version);
    }
}

void VersionStore::makeRoom(const fs::path& document, std::uint64_t needed) noexcept {
    try {
        std::error_code error;
        if (!fs::is_directory(folder_, error) || !onSameFileSystem(folder_, document) ||
            freeBytes(folder_) >= needed) {
            return;
        }
        const Lock lock(*this, true);
        emptyRemoved(folder_ / removedName); // not left to free their room later
        std::vector<fs::path> paths;
        std::vector<VersionStoreThinning::Entry> entries;
        std::uint64_t total = 0;
        for (const fs::path& folder : VersionStoreIdentities::folders(folder_)) {
            for (const auto& file : VersionStoreKeptFile::inFolder(folder)) {
                struct stat status {};
                if (::stat(file.path.c_str(), &status) == 0) {
                    paths.push_back(file.path);
                    entries.push_back({file.savedAt(), std::uint64_t(status.st_size), false});
                    total += std::uint64_t(status.st_size);
                }
            }
        }
        const std::uint64_t free = freeBytes(folder_);
        if (free >= needed) {
            return;
        }
        const std::uint64_t missing = needed - free;
        const auto removed =
            VersionStoreThinning::overLimit(entries, total > missing ? total - missing : 0);
        for (const std::size_t i : removed) {
            removeFile(paths[i]);
        }
        if (!removed.empty()) {
            versionLogs().error("%{public}u versions removed to make room to save %{public}s",
                                unsigned(removed.size()), document.string());
        }
    } catch (const std::exception& error) {
        versionLogs().error("Cannot make room to save %{public}s: %{public}s", document.string(),
                            error.what());
    }
}

void VersionStore::thinLocked(const fs::path& keep) noexcept {
    try {
        thinOrThrow(keep);
    } catch (const std::exception& error) {
        versionLogs().error("Cannot thin the versions: %{public}s", error.what());
    }
}

void VersionStore::thinOrThrow(const fs::path& keep) {
    const auto time = now();
    const VersionStoreIdentities identities(folder_, options_.extendedAttributes);
    std::vector<fs::path> remaining;
    std::vector<VersionStoreThinning::Entry> entries;
    for (const fs::path& folder : VersionStoreIdentities::folders(folder_)) {
        std::error_code error;
        // Nobody else writes while the lock is held: these copies were cut short.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename().string().starts_with(temporaryPrefix)) {
                removeFile(it->path());
            }
        }
        const auto files = VersionStoreKeptFile::inFolder(folder);
        std::vector<VersionStoreThinning::TimePoint> times;
        for (const auto& file : files) {
            times.push_back(file.savedAt());
        }
        const auto stays = VersionStoreThinning::survivors(times, time);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool spared = files[i].path == keep || isSpared(files[i].path);
            if (!stays[i] && !spared) {
                discard(files[i].path);
                continue;
            }
            struct stat status {};
            const bool exists = ::stat(files[i].path.c_str(), &status) == 0;
            remaining.push_back(files[i].path);
            entries.push_back({times[i], exists ? std::uint64_t(status.st_size) : 0, spared});
            ++kept;
        }
        // A history that is empty and whose file is gone is forgotten.
        if (kept == 0 && !identities.isPresent(*UUID::fromString(folder.filename().string()))) {
            fs::remove_all(folder, error);
        }
    }
    for (const std::size_t i : VersionStoreThinning::overLimit(entries, options_.sizeLimit)) {
        discard(remaining[i]);
    }
    std::error_code error;
    if (!fs::is_empty(folder_ / removedName, error) && !error) {
        DispatchQueue::global(DispatchQoS::background).async([removed = folder_ / removedName] {
            emptyRemoved(removed);
        });
    }
}

std::uint64_t VersionStore::totalSize() const {
    std::error_code error;
    if (!fs::is_directory(folder_, error)) {
        return 0;
    }
    const Lock lock(*this, false);
    std::uint64_t total = 0;
    for (const fs::path& folder : VersionStoreIdentities::folders(folder_)) {
        for (const auto& file : VersionStoreKeptFile::inFolder(folder)) {
            struct stat status {};
            if (::stat(file.path.c_str(), &status) == 0) {
                total += static_cast<std::uint64_t>(status.st_size);
            }
        }
    }
    return total;
}

} // namespace velmora
