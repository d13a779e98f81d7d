// FLReplyInfo: what the connection keeps on an incoming request that wants a reply (the transport's
// identifier to answer to and when the request arrived), in a side slot of the message.
//
// Invariants: the slot is never serialised, compared, hashed or copied; a copy of a message starts
// without one, a moved message takes it along. `hold` keeps what the owed reply needs alive (the
// connection's XPC transaction) for as long as the message lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace fl {

struct FLReplyInfo {
    std::string tellisMessageIdentifier;
    double requestReceivedTimestamp = 0;
    std::shared_ptr<void> hold;
};

class FLReplyInfoSlot {
public:
    FLReplyInfoSlot() = default;
    FLReplyInfoSlot(const FLReplyInfoSlot &) {}
    FLReplyInfoSlot(FLReplyInfoSlot &&other) noexcept : info_(other.take()) {}
    FLReplyInfoSlot &operator=(const FLReplyInfoSlot &) { return *this; }
    FLReplyInfoSlot &operator=(FLReplyInfoSlot &&other) noexcept {
        if (this != &other)
            set(other.take());
        return *this;
    }

    std::shared_ptr<const FLReplyInfo> get() const {
        std::lock_guard lock(mutex_);
        return info_;
    }
    void set(std::shared_ptr<const FLReplyInfo> info) {
        std::lock_guard lock(mutex_);
        info_ = std::move(info);
    }

private:
    std::shared_ptr<const FLReplyInfo> take() {
        std::lock_guard lock(mutex_);
        return std::move(info_);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const FLReplyInfo> info_;
};

} // namespace fl
