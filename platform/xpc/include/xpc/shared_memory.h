// Shared memory that crosses a connection as a sealed memfd. The creator's object is sealed against
// shrinking and growing before it can be sent, so a receiver that checked its size can never be
// faulted by the sender truncating it later.
#pragma once

#include <xpc/descriptor.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::xpc {

// A mapping of a shared-memory object; unmapped when the last copy goes.
class Mapping {
public:
    Mapping() = default;
    Mapping(void *address, size_t size);
    void *address() const { return state_ ? state_->address : nullptr; }
    size_t size() const { return state_ ? state_->size : 0; }

private:
    struct State {
        void *address;
        size_t size;
        ~State();
    };
    std::shared_ptr<State> state_;
};

class SharedMemory {
public:
    // A new zero-filled object of `size` bytes, sealed against shrink and grow.
    static Result<SharedMemory> create(size_t size);
    // Wraps a received descriptor; checks happen in map().
    explicit SharedMemory(SharedDescriptor fd) : fd_(std::move(fd)) {}

    const SharedDescriptor &descriptor() const { return fd_; }

    // Maps the object; answers (nullptr, 0) when it is not a sealed memfd, is smaller than
    // `minimumSize`, or cannot be mapped. Read-only unless `writable`.
    Mapping map(size_t minimumSize = 0, bool writable = false) const;

private:
    SharedDescriptor fd_;
};

} // namespace platform::xpc
