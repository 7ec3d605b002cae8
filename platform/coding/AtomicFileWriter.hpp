#pragma once

#include "coding/ByteSink.hpp"
#include "coding/FileStreamer.hpp"
#include "foundation/AtomicFile.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace velmora {

// An AtomicFile for the coding layer: the bytes reach it from a thread of their
// own while the caller goes on (see FileStreamer), and failures throw
// PropertyListError with `fileError`, naming the destination. A new file gets
// 0666 less the umask, a replaced one keeps its mode.
class AtomicFileWriter final : public ByteSink {
public:
    struct Options {
        std::size_t pieceBytes = FileStreamer::defaultPieceBytes;
        // Called with the complete, flushed temporary right before it replaces
        // the destination (to give it the destination's identity, say).
        std::function<void(const std::filesystem::path& temporary)> beforeReplace;
    };

    explicit AtomicFileWriter(std::filesystem::path destination);
    AtomicFileWriter(std::filesystem::path destination, Options options);
    ~AtomicFileWriter() override; // removes the temporary file unless committed
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::span<const std::uint8_t> bytes) override;
    void writeShared(const SharedBytes& bytes) override;
    // Waits for the writes, flushes them to disk, renames the temporary file
    // over the destination and flushes the folder. The file replaced is let go
    // of (its blocks freed) on a background queue.
    void commit();
    const std::filesystem::path& temporaryPath() const { return file_->temporaryPath(); }

private:
    Options options_;
    std::unique_ptr<AtomicFile> file_;
    std::unique_ptr<FileStreamer> streamer_;
};

} // namespace velmora
