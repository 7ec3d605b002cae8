/*
 * Holds one POSIX descriptor and closes it when destroyed; copying is deleted, so no second
 * wrapper closes the same descriptor.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace velmora {

// A descriptor closed on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Gives up ownership: -1 is left behind, so the destructor then closes nothing and the caller
    // must close the result.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace velmora
