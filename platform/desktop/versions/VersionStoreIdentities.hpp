// The identities that follow a document from file to file, and the records behind them.
#pragma once

#include "desktop/versions/VersionStoreFiles.hpp"
#include "foundation/UUID.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora {

// Who a document is, although every save replaces its file by another: a UUID
// in the file's extended attribute "user.velmora.id", handed from file to file,
// and a record per document in the store ("<UUID>/document": the file's
// device, inode, size, time and birth time, then its path) that finds
// documents on file systems without attributes and tells a copy from its
// original.
class VersionStoreIdentities {
public:
    VersionStoreIdentities(std::filesystem::path store, bool extendedAttributes);

    enum class Assign {
        none,   // a file the store does not know has no identity
        marked, // it gets a new one, in its attribute too
        // It gets a new one, left for the caller to record: the file is not
        // touched (not even its change time) unless it carries another
        // document's identity, as a copy made with its attributes does.
        recorded,
    };
    // The identity of the regular file at `document`, none for anything else.
    std::optional<UUID> identityOf(const std::filesystem::path& document, Assign assign) const;
    // Puts the identity on `file`, where the file system allows.
    void give(const UUID& identity, const std::filesystem::path& file) const;
    // Records that the document is now `file` (its own path or a temporary
    // file about to be renamed to it). Throws std::system_error.
    void record(const UUID& identity, const std::filesystem::path& document,
                const std::filesystem::path& file) const;
    // Whether the file last recorded for the document is still there.
    bool isPresent(const UUID& identity) const;

    // The documents' folders of a store, named by their identities.
    static std::vector<std::filesystem::path> folders(const std::filesystem::path& store);

private:
    struct Record {
        VersionStoreFiles::FileStamp stamp;
        std::filesystem::path path;
        std::filesystem::file_time_type written;
    };

    std::optional<Record> read(const UUID& identity) const;
    std::optional<UUID> fromRecords(const std::filesystem::path& document,
                                    const VersionStoreFiles::FileStamp& stamp) const;
    bool isCopyOfAnother(const std::filesystem::path& document,
                         const VersionStoreFiles::FileStamp& stamp, const UUID& identity) const;

    std::filesystem::path store_;
    bool extendedAttributes_;
};

} // namespace velmora
