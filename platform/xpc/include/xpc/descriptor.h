// Owned file descriptors as they travel in messages. A descriptor is closed exactly once, when the
// last message or caller holding it lets go; moving a message never duplicates the descriptor.
#pragma once

#include <foundation/result.h>

#include <memory>

namespace platform::xpc {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    // A close-on-exec duplicate, for callers that keep a descriptor past the message.
    Result<FileDescriptor> duplicate() const;

private:
    int fd_ = -1;
};

using SharedDescriptor = std::shared_ptr<const FileDescriptor>;

} // namespace platform::xpc
