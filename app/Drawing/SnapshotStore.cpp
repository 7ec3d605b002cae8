// How the snapshot store keeps payloads, moves the oldest to its file and reads them back.
#include "Drawing/SnapshotStore.hpp"

#include "Utils/AppLogHandles.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/XDGBaseFolder.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace velmora {

namespace fs = std::filesystem;

// The store is built on the first call; the language makes that first call thread-safe. The folder
// is handed over as a function, so nothing is made on disk until a move first needs a file. For
// example, with a historyLimit() of 2,000,000,000 bytes, the budget is 250,000,000.
const std::shared_ptr<SnapshotStore>& SnapshotStore::shared() {
    // Lives until exit, as the undo histories that hold its items may.
    static const auto* store = new std::shared_ptr<SnapshotStore>(
        std::make_shared<SnapshotStore>(historyLimit() / 8, standardFolder));
    return *store;
}

size_t SnapshotStore::historyLimit() {
    // sysconf gives -1 when it cannot tell, hence the fallback to 2 GB. Pages are divided by 4
    // before multiplying, which keeps the product smaller. For example, 4,194,304 pages of 4096
    // bytes gives 1,048,576 × 4096 = 4 GiB, which the cap cuts to 2,000,000,000.
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    constexpr size_t most = 2'000'000'000;
    if (pages <= 0 || pageSize <= 0) {
        return most;
    }
    return std::min(most, size_t(pages) / 4 * size_t(pageSize));
}

std::optional<fs::path> SnapshotStore::standardFolder() {
    const auto cache = xdgBaseFolder("XDG_CACHE_HOME", ".cache");
    if (!cache) {
        return std::nullopt;
    }
    return *cache / "velmora" / "Undo";
}

size_t SnapshotStore::removeStaleFiles() {
    const auto folder = standardFolder();
    // Without a home folder there is nothing to sweep, and 0 is returned.
    return folder ? SnapshotSpillFile::removeStale(*folder) : 0;
}

SnapshotStore::SnapshotStore(size_t budget, std::function<std::optional<fs::path>()> folder)
    : budget_(budget), folder_(std::move(folder)),
      queue_("SnapshotStoreQueue", DispatchQoS::utility) {}

SnapshotStore::~SnapshotStore() = default;

std::shared_ptr<SnapshotStore::Item> SnapshotStore::keep(std::vector<uint8_t> bytes) {
    // Encoders leave room to spare, which would be kept as long as the history.
    bytes.shrink_to_fit();
    // Taken after the shrink, so memoryBytes_ counts what is really kept.
    const size_t size = bytes.size();
    uint64_t id = 0;
    {
        const std::lock_guard lock(mutex_);
        // IDs only grow, so the std::set inMemory_ orders payloads oldest first and moveOldest
        // takes its first element.
        id = nextID_++;
        Record& record = records_[id];
        record.memory = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        record.size = size;
        inMemory_.insert(id);
        memoryBytes_ += size;
        scheduleMoves();
    }
    // Each Item owns the store, so the store outlives every payload. shared_from_this needs the
    // store to be owned by a shared_ptr.
    return std::make_shared<Item>(shared_from_this(), id, size);
}

size_t SnapshotStore::budget() const {
    const std::lock_guard lock(mutex_);
    return budget_;
}

void SnapshotStore::setBudget(size_t bytes) {
    const std::lock_guard lock(mutex_);
    budget_ = bytes;
    scheduleMoves();
}

size_t SnapshotStore::count() const {
    const std::lock_guard lock(mutex_);
    return records_.size();
}

size_t SnapshotStore::bytesInMemory() const {
    const std::lock_guard lock(mutex_);
    return memoryBytes_;
}

size_t SnapshotStore::bytesInFile() const {
    const std::lock_guard lock(mutex_);
    return fileBytes_;
}

std::optional<fs::path> SnapshotStore::filePath() const {
    const std::lock_guard lock(mutex_);
    return file_ ? std::optional(file_->descriptorPath()) : std::nullopt;
}

void SnapshotStore::waitForMoves() const {
    queue_.sync([] {});
}

SnapshotStore::Bytes SnapshotStore::read(uint64_t id) const {
    std::shared_ptr<SnapshotSpillFile> file;
    uint64_t offset = 0;
    size_t size = 0;
    {
        const std::lock_guard lock(mutex_);
        const auto found = records_.find(id);
        precondition(found != records_.end(), "An undo payload read after it was let go");
        // A payload that is still being moved keeps its memory, so it is served from there without
        // waiting for the write.
        if (found->second.memory != nullptr) {
            return found->second.memory;
        }
        // The file is copied under the lock, so dropFileIfEmpty resetting file_ cannot close it
        // during this read. The read itself runs unlocked, so other calls do not wait on the disk.
        file = file_;
        offset = found->second.offset;
        size = found->second.size;
    }
    // The item being alive, its space in the file is not given away meanwhile.
    return std::make_shared<const std::vector<uint8_t>>(file->read(offset, size));
}

void SnapshotStore::release(uint64_t id) {
    const std::lock_guard lock(mutex_);
    const auto found = records_.find(id);
    if (found == records_.end()) {
        return;
    }
    Record& record = found->second;
    // The queue is writing this record's bytes without the lock and looks the record up again
    // afterwards, so it must stay in records_ until then.
    if (record.moving) {
        record.released = true; // the move lets it go once written
        return;
    }
    if (record.memory != nullptr) {
        inMemory_.erase(id);
        memoryBytes_ -= record.size;
    } else {
        file_->release(record.offset, record.size);
        fileBytes_ -= record.size;
    }
    records_.erase(found);
    // Letting go of the last payload in the file closes the file.
    dropFileIfEmpty();
}

void SnapshotStore::scheduleMoves() {
    // At most one move task is pending at a time. A total exactly at the budget does not trigger
    // one.
    if (moveScheduled_ || memoryBytes_ <= budget_) {
        return;
    }
    moveScheduled_ = true;
    // The task holds the store alive until it has run.
    queue_.async([self = shared_from_this()] { self->moveOldest(); });
}

void SnapshotStore::moveOldest() {
    std::unique_lock lock(mutex_);
    // Cleared first, so a keep() made while the lock is dropped for a write can queue the next
    // task.
    moveScheduled_ = false;
    // For example, with a budget of 100 and payloads of 60, 50 and 30 in memory (140 in all), only
    // the 60 moves, leaving 80.
    while (memoryBytes_ > budget_ && !inMemory_.empty()) {
        const uint64_t id = *inMemory_.begin();
        Record& record = records_.at(id);
        if (file_ == nullptr) {
            const auto folder = folder_ ? folder_() : std::nullopt;
            try {
                if (!folder) {
                    throw std::runtime_error("no folder for temporary files");
                }
                file_ = SnapshotSpillFile::create(*folder);
            } catch (const std::exception& error) {
                // Kept in memory: nothing is lost, and the next payload tries again.
                if (!std::exchange(failing_, true)) {
                    logFileResources().error("The undo history stays in memory: %{public}@",
                                             error.what());
                }
                // The payload stays in inMemory_, and the next scheduleMoves() retries. failing_
                // logs only the first failure of a run of them.
                return;
            }
        }
        const auto file = file_;
        // The bytes are shared, so they stay alive through the unlocked write even if the item is
        // released meanwhile.
        const Bytes bytes = record.memory;
        record.moving = true;
        // While set, dropFileIfEmpty keeps the file, even when fileBytes_ is 0 because this is its
        // first payload.
        moving_ = true;
        lock.unlock();
        std::optional<uint64_t> offset;
        std::string failure;
        try {
            offset = file->write(*bytes);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        moving_ = false;
        // Looked up again, because the release() deferred by `moving` guarantees the record is
        // still there.
        Record& moved = records_.at(id);
        moved.moving = false;
        if (!offset) {
            if (!std::exchange(failing_, true)) {
                logFileResources().error("The undo history stays in memory: %{public}@", failure);
            }
            if (moved.released) {
                inMemory_.erase(id);
                memoryBytes_ -= moved.size;
                records_.erase(id);
            }
            dropFileIfEmpty();
            return;
        }
        failing_ = false;
        inMemory_.erase(id);
        memoryBytes_ -= moved.size;
        // Released during the write: the space goes straight back. The spill file rounds the size
        // the same way it did for the write.
        if (moved.released) {
            file->release(*offset, moved.size);
            records_.erase(id);
        } else {
            // Readers that already hold the memory keep their copy; later reads go to the file.
            moved.memory = nullptr;
            moved.offset = *offset;
            fileBytes_ += moved.size;
        }
    }
    dropFileIfEmpty();
}

void SnapshotStore::dropFileIfEmpty() {
    if (file_ != nullptr && fileBytes_ == 0 && !moving_) {
        // Readers holding their own copy keep the descriptor open until they finish, since the
        // spill file closes it only in its destructor.
        file_ = nullptr;
    }
}

} // namespace velmora
