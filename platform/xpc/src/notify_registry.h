// Who listens to which name, and each name's state: the one table behind both the in-process path and
// the launcher's broker. Delivery callbacks run outside the table's lock.
#pragma once

#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::xpc::detail {

class NotifyRegistry {
public:
    using Deliver = std::function<void(const Value &payload)>;

    uint64_t add(std::string name, Deliver deliver);
    bool remove(uint64_t id);
    // Removes every registration tagged `owner` (a broker client that went away).
    void removeOwner(uint64_t owner);
    uint64_t addOwned(uint64_t owner, std::string name, Deliver deliver);
    // Calls every registration of `name` (and of "" for distributed observers of everything).
    void fire(const std::string &name, const Value &payload, bool includeWildcard = false);
    std::optional<std::string> nameOf(uint64_t id);
    void setState(const std::string &name, uint64_t state);
    uint64_t state(const std::string &name);

private:
    struct Entry {
        uint64_t owner;
        std::string name;
        Deliver deliver;
    };
    std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Entry> entries_;
    std::map<std::string, uint64_t> states_;
};

} // namespace platform::xpc::detail
