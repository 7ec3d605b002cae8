// libtiff's client procedures and error handlers over a MemoryFile.
#include "graphics/TiffCodecInternal.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace velmora::codec {

namespace {

// With `pieces` set, reads go through the PieceWriter, which clamps and zero-fills. Otherwise
// bytes are copied from `bytes()` up to `length()`. A negative count, or a position at or past the
// end, reads 0.
tmsize_t readProc(thandle_t h, void* buffer, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->pieces != nullptr && n >= 0) {
        const size_t count = f->pieces->read(f->position, static_cast<uint8_t*>(buffer), size_t(n));
        f->position += count;
        return tmsize_t(count);
    }
    if (n < 0 || f->position >= f->length()) {
        return 0;
    }
    const size_t count = std::min<uint64_t>(static_cast<uint64_t>(n), f->length() - f->position);
    std::memcpy(buffer, f->bytes() + f->position, count);
    f->position += count;
    return static_cast<tmsize_t>(count);
}

// With `pieces` set, each write becomes a piece and reports all n bytes written. Otherwise the
// bytes go into `out`. With no `out`, or a negative n, it returns -1.
tmsize_t writeProc(thandle_t h, void* buffer, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->pieces != nullptr && n >= 0) {
        f->pieces->write(f->position, static_cast<const uint8_t*>(buffer), size_t(n));
        f->position += uint64_t(n);
        return n;
    }
    if (f->out == nullptr || n < 0) {
        return -1;
    }
    if (n == 0) {
        return 0;
    }
    const uint64_t end = f->position + static_cast<uint64_t>(n);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // A write at the end is appended. A write past the end, after a seek beyond it, first resizes
    // `out`, which zero-fills the gap.
    if (f->position == f->out->size()) {
        f->out->insert(f->out->end(), bytes, bytes + n); // appending: no zeros written first
    } else {
        if (end > f->out->size()) {
            f->out->resize(end);
        }
        std::memcpy(f->out->data() + f->position, bytes, static_cast<size_t>(n));
    }
    f->position = end;
    return n;
}

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    uint64_t base = 0;
    // SEEK_SET, or any other value, counts from 0.
    if (whence == SEEK_CUR) {
        base = f->position;
    } else if (whence == SEEK_END) {
        base = f->length();
    }
    const uint64_t target = base + offset;
    // Targets that wrap around, or lie beyond 2^40 bytes, fail with -1. Seeking past the current
    // length is allowed, and a later write fills the gap.
    if (target < base || target > (uint64_t(1) << 40)) {
        return static_cast<toff_t>(-1);
    }
    f->position = target;
    return target;
}

// Nothing to release: the MemoryFile is owned by the caller.
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->length();
}
// Returning 0 refuses mapping, so libtiff reads through `readProc`.
int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

// Only the first error is kept, cut to 511 characters and prefixed with its module, or "TIFF".
int errorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* f = static_cast<MemoryFile*>(user);
    if (f != nullptr && f->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f->error = std::string(module != nullptr ? module : "TIFF") + ": " + text;
    }
    return 1; // handled: nothing reaches stderr
}

// Warnings are dropped.
int warningHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

// Both handlers get `&file` as their user data, so the file must outlive the handle. libtiff
// refuses any single allocation above 1 GiB.
TiffHandle open(MemoryFile& file, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, &file);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 30);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &file, readProc, writeProc, seekProc, closeProc,
                                  sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

} // namespace velmora::codec
