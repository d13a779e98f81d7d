// The mark a listening process keeps while it serves a name: a read lock (an open-file-description
// lock, so the kernel drops it when the process ends, however it ends) on
// "<root>/run/xpc/.served/<name>". Probes test the lock and never connect.
#pragma once

#include <xpc/descriptor.h>

#include <foundation/result.h>

#include <string>

namespace platform::xpc::detail {

class ServingMark {
public:
    ServingMark() = default;
    // Marks `name` as served by this process until the mark is released or destroyed.
    static Result<ServingMark> take(const std::string &name);
    void release() { fd_.reset(); }
    bool held() const { return fd_.valid(); }

private:
    explicit ServingMark(FileDescriptor fd) : fd_(std::move(fd)) {}
    FileDescriptor fd_;
};

// Whether some live process holds the mark of `name`.
bool isMarkedServed(const std::string &name);

} // namespace platform::xpc::detail
