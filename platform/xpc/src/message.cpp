// Messages and their reply obligation: a request that wants a reply carries a shared obligation; the
// last copy of an unanswered request logs "reply never sent" and bumps a process-wide counter.
#include <xpc/message.h>

#include "reply_obligation.h"

#include <atomic>

namespace platform::xpc {

namespace {
std::atomic<uint64_t> gUnanswered{0};
constexpr const char *kPlaceholderKind = "$xpc";
constexpr const char *kPlaceholderIndex = "$index";
} // namespace

uint64_t unansweredRequestCount() { return gUnanswered.load(); }

namespace detail {
void noteUnansweredRequest() { gUnanswered.fetch_add(1); }
} // namespace detail

// The body is a dictionary in every case: any other kind of value is replaced by an empty one, so
// lookups find no key and need no check of their own.
Message::Message(Value dictionary)
    : body_(dictionary.isDictionary() ? std::move(dictionary) : Value(Value::Dictionary{})) {}

// Puts a received body back together with the descriptors that came along. Their order matters,
// because placeholders in the body refer to them by position.
Message Message::fromWire(Value body, std::vector<SharedDescriptor> descriptors) {
    Message m(std::move(body));
    m.descriptors_ = std::move(descriptors);
    return m;
}

void Message::setFrame(uint64_t id, bool wantsReply, std::shared_ptr<detail::ReplyObligation> obligation) {
    id_ = id;
    wantsReply_ = wantsReply;
    obligation_ = std::move(obligation);
}

std::optional<bool> Message::boolean(std::string_view key) const {
    const Value *v = body_.find(key);
    if (!v || !v->isBoolean())
        return std::nullopt;
    return v->asBool();
}

// Strict about kind, like its neighbours: a number stored as unsigned or real is not converted but
// reported as absent.
std::optional<int64_t> Message::int64(std::string_view key) const {
    const Value *v = body_.find(key);
    if (!v || v->kind() != Value::Kind::Integer)
        return std::nullopt;
    return v->asInt64();
}

std::optional<uint64_t> Message::uint64(std::string_view key) const {
    const Value *v = body_.find(key);
    if (!v || v->kind() != Value::Kind::Unsigned)
        return std::nullopt;
    return v->asUInt64();
}

std::optional<double> Message::real(std::string_view key) const {
    const Value *v = body_.find(key);
    if (!v || v->kind() != Value::Kind::Real)
        return std::nullopt;
    return v->asDouble();
}

const std::string *Message::string(std::string_view key) const {
    const Value *v = body_.find(key);
    return v ? v->asText() : nullptr;
}

const Data *Message::data(std::string_view key) const {
    const Value *v = body_.find(key);
    return v ? v->asData() : nullptr;
}

std::optional<Date> Message::date(std::string_view key) const {
    const Value *v = body_.find(key);
    return v ? v->asDate() : std::nullopt;
}

// A placeholder is a dictionary inside the body, but it stands for a descriptor or shared memory,
// so it is hidden here and reachable only through fd or sharedMemory.
const Value::Dictionary *Message::dictionary(std::string_view key) const {
    const Value *v = body_.find(key);
    if (!v || placeholder(key, "fd") || placeholder(key, "shmem"))
        return nullptr;
    return v->asDictionary();
}

const Value::Array *Message::array(std::string_view key) const {
    const Value *v = body_.find(key);
    return v ? v->asArray() : nullptr;
}

// Returns the index value if the entry is a placeholder of the given kind. It needs exactly two
// keys, the kind and the index, so an ordinary dictionary with further keys is not mistaken for
// one.
const Value *Message::placeholder(std::string_view key, std::string_view kind) const {
    const Value *v = body_.find(key);
    if (!v || !v->isDictionary() || v->size() != 2)
        return nullptr;
    const Value *k = v->find(kPlaceholderKind);
    const Value *index = v->find(kPlaceholderIndex);
    if (!k || !k->asText() || *k->asText() != kind || !index)
        return nullptr;
    return index;
}

SharedDescriptor Message::fd(std::string_view key) const {
    const Value *index = placeholder(key, "fd");
    if (!index)
        return nullptr;
    auto i = index->asUInt64();
    // The index comes from the body, which may have been received, so it is checked against the
    // list: with two descriptors, 0 and 1 are valid and 2 gives null.
    return i && *i < descriptors_.size() ? descriptors_[*i] : nullptr;
}

std::optional<SharedMemory> Message::sharedMemory(std::string_view key) const {
    const Value *index = placeholder(key, "shmem");
    if (!index)
        return std::nullopt;
    auto i = index->asUInt64();
    if (!i || *i >= descriptors_.size())
        return std::nullopt;
    return SharedMemory(descriptors_[*i]);
}

Message &Message::set(std::string key, Value value) {
    body_.set(std::move(key), std::move(value));
    return *this;
}

// Files the descriptor in the list and leaves a placeholder under the key, tagged with the kind
// that the reader must ask for.
Message &Message::setDescriptor(std::string key, SharedDescriptor fd, const char *kind) {
    // The size is read before the push, so it equals the position the new descriptor will take: 0
    // for the first, 1 for the second. Descriptors are only ever appended here, which keeps
    // earlier placeholders right.
    Value placeholderValue = Value::dictionary(
        {{kPlaceholderKind, kind}, {kPlaceholderIndex, static_cast<long long>(descriptors_.size())}});
    descriptors_.push_back(std::move(fd));
    return set(std::move(key), std::move(placeholderValue));
}

Message &Message::setFd(std::string key, SharedDescriptor fd) {
    return setDescriptor(std::move(key), std::move(fd), "fd");
}

Message &Message::setSharedMemory(std::string key, const SharedMemory &memory) {
    return setDescriptor(std::move(key), memory.descriptor(), "shmem");
}

} // namespace platform::xpc
