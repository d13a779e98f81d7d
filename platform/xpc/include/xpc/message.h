// Messages: a dictionary Value plus the descriptors and shared-memory objects it carries. In the body a
// descriptor is the placeholder {"$xpc": "fd" or "shmem", "$index": n}, n indexing descriptors(), so
// the body is exactly what goes on the wire. Getters are strict: a signed integer is not an unsigned
// one, and a wrong kind or a missing key answers none.
#pragma once

#include <xpc/descriptor.h>
#include <xpc/shared_memory.h>

#include <foundation/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xpc {

namespace detail {
struct ReplyObligation;
}

class Message {
public:
    Message() : body_(Value::Dictionary{}) {}
    // A message from a dictionary without descriptors; anything else gives an empty dictionary.
    explicit Message(Value dictionary);

    const Value &value() const { return body_; }
    Value &value() { return body_; }
    const std::vector<SharedDescriptor> &descriptors() const { return descriptors_; }

    bool contains(std::string_view key) const { return body_.contains(key); }
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<int64_t> int64(std::string_view key) const;
    std::optional<uint64_t> uint64(std::string_view key) const;
    std::optional<double> real(std::string_view key) const;
    const std::string *string(std::string_view key) const;
    const Data *data(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;
    const Value::Dictionary *dictionary(std::string_view key) const;
    const Value::Array *array(std::string_view key) const;
    // The descriptor at `key`, or null when the key holds none.
    SharedDescriptor fd(std::string_view key) const;
    std::optional<SharedMemory> sharedMemory(std::string_view key) const;

    Message &set(std::string key, Value value);
    Message &setBool(std::string key, bool b) { return set(std::move(key), Value(b)); }
    Message &setInt64(std::string key, int64_t i) {
        return set(std::move(key), Value(static_cast<long long>(i)));
    }
    Message &setUInt64(std::string key, uint64_t u) { return set(std::move(key), Value::unsignedInteger(u)); }
    Message &setString(std::string key, std::string s) { return set(std::move(key), Value(std::move(s))); }
    Message &setData(std::string key, Data d) { return set(std::move(key), Value(std::move(d))); }
    Message &setFd(std::string key, SharedDescriptor fd);
    Message &setSharedMemory(std::string key, const SharedMemory &memory);
    bool erase(std::string_view key) { return body_.erase(key); }

    // Frame identity, set on received messages.
    uint64_t id() const { return id_; }
    bool wantsReply() const { return wantsReply_; }

    // Used by the codec: a decoded body with its descriptors, already checked.
    static Message fromWire(Value body, std::vector<SharedDescriptor> descriptors);
    void setFrame(uint64_t id, bool wantsReply, std::shared_ptr<detail::ReplyObligation> obligation);
    const std::shared_ptr<detail::ReplyObligation> &obligation() const { return obligation_; }

private:
    const Value *placeholder(std::string_view key, std::string_view kind) const;
    Message &setDescriptor(std::string key, SharedDescriptor fd, const char *kind);

    Value body_;
    std::vector<SharedDescriptor> descriptors_;
    uint64_t id_ = 0;
    bool wantsReply_ = false;
    std::shared_ptr<detail::ReplyObligation> obligation_;
};

// How many requests were released without a reply, process-wide (read by tests).
uint64_t unansweredRequestCount();

} // namespace platform::xpc
