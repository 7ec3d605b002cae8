/*
 * Opens an AtomicFile for the destination and streams the bytes written to its descriptor through
 * a FileStreamer. commit first drains the streamer, then lets the file replace the destination.
 * Every std::system_error from AtomicFile is turned into a PropertyListError with fileError.
 */
#include "coding/AtomicFileWriter.hpp"

#include "coding/PropertyListError.hpp"

#include <system_error>

namespace velmora {

namespace {

[[noreturn]] void rethrowAsFileError(const std::system_error& error) {
    // The message comes from the system error unchanged.
    throw PropertyListError(PropertyListError::Code::fileError, error.what());
}

} // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path destination)
    : AtomicFileWriter(std::move(destination), Options()) {}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path destination, Options options)
    : options_(std::move(options)) {
    try {
        file_ = std::make_unique<AtomicFile>(std::move(destination));
    } catch (const std::system_error& error) {
        rethrowAsFileError(error);
    }
    // Errors name the file the user knows, not the hidden temporary.
    streamer_ =
        std::make_unique<FileStreamer>(file_->fd(), file_->destination(), options_.pieceBytes);
}

// The streamer stops before the file it writes goes.
AtomicFileWriter::~AtomicFileWriter() {
    streamer_.reset();
}

void AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
    streamer_->write(bytes);
}

void AtomicFileWriter::writeShared(const SharedBytes& bytes) {
    streamer_->write(bytes);
}

void AtomicFileWriter::commit() {
    // Every queued piece must be on disk in the temporary before it is renamed over the
    // destination.
    streamer_->finish();
    try {
        file_->commit(options_.beforeReplace);
    } catch (const std::system_error& error) {
        rethrowAsFileError(error);
    }
    // The streamer is released once the file has replaced the destination.
    streamer_.reset();
}

} // namespace velmora
