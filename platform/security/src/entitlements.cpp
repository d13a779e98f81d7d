// Entitlement queries over the registered source, or the table of "<root>/etc/xpc/entitlements.plist".
#include <security/entitlements.h>

#include "device_paths.h"
#include "hooks.h"

#include <foundation/device_root.h>
#include <foundation/plist.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace platform::security {

namespace {

// The pid leads the token, as the messaging layer writes a peer's (xpc::AuditToken: pid, uid, gid,
// ...), so a token a connection reports names its process here too.
constexpr size_t kPidWord = 0;

// Answers which entitlements a process holds. A Task is made from an audit token or for the
// calling process by asking the current source, and keeps its own dictionary, so later lookups do
// not return to the source. Unless another source was registered, a table source is used, which
// finds the executable through /proc and looks its path up in a property list. The registered
// source is shared state guarded by the mutex returned here.
std::mutex &sourceMutex() {
    static std::mutex m;
    return m;
}
// Callers hold sourceMutex while they use the returned reference.
std::shared_ptr<EntitlementSource> &registeredSource() {
    static std::shared_ptr<EntitlementSource> source;
    return source;
}

// Creates the table source on first need. The shared pointer is returned by value, so a query can
// run outside the lock and its source stays alive even if another is registered meanwhile.
std::shared_ptr<EntitlementSource> currentSource() {
    std::lock_guard lock(sourceMutex());
    if (!registeredSource())
        registeredSource() = makeEntitlementTableSource();
    return registeredSource();
}

// Reads the table again for every query, so a changed file counts from the next query on.
class TableSource : public EntitlementSource {
public:
    std::optional<Value::Dictionary> entitlementsForAuditToken(const AuditToken &token) override {
        uint32_t pid = 0;
        std::memcpy(&pid, token.data() + kPidWord * sizeof(uint32_t), sizeof pid);
        // A token with no pid names no process, so there is no answer rather than an empty one.
        if (pid == 0)
            return std::nullopt;
        return entitlementsOf("/proc/" + std::to_string(pid) + "/exe");
    }
    std::optional<Value::Dictionary> entitlementsForSelf() override {
        return entitlementsOf("/proc/self/exe");
    }

private:
    // None when the process does not exist; an empty dictionary when the table does not list it.
    static std::optional<Value::Dictionary> entitlementsOf(const std::string &exeLink) {
        std::error_code ec;
        std::filesystem::path executable = std::filesystem::read_symlink(exeLink, ec);
        if (ec)
            return std::nullopt;
        Value::Dictionary none;
        // From here on a missing, unreadable or malformed table gives an empty dictionary, so the
        // process still gets a Task, just one without entitlements.
        std::filesystem::path tablePath = detail::hostPath(detail::kEntitlementsTable);
        if (tablePath.empty())
            return none;
        std::ifstream in(tablePath, std::ios::binary);
        if (!in)
            return none;
        Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto table = plist::readValue(bytes);
        if (!table.ok())
            return none;
        const std::string hostKey = executable.string();
        auto deviceKey = device::devicePath(hostKey);
        // The table may list an executable by its host path or its device path. The host path is
        // tried first, and an entry that is not a dictionary is passed over.
        for (const std::string &key : {hostKey, deviceKey.ok() ? *deviceKey : std::string()}) {
            if (key.empty())
                continue;
            if (const Value *entry = table->find(key); entry && entry->isDictionary())
                return *entry->asDictionary();
        }
        return none;
    }
};

} // namespace

// Registering null brings the table source back at the next query.
void setEntitlementSource(std::shared_ptr<EntitlementSource> source) {
    std::lock_guard lock(sourceMutex());
    registeredSource() = std::move(source);
}

std::shared_ptr<EntitlementSource> makeEntitlementTableSource() { return std::make_shared<TableSource>(); }

// Fills in the pid word and leaves the others zero. For pid 0 the token is all zero, which
// createFromAuditToken refuses.
AuditToken auditTokenForProcess(int32_t pid) {
    AuditToken token{};
    std::memcpy(token.data() + kPidWord * sizeof(uint32_t), &pid, sizeof pid);
    return token;
}

std::shared_ptr<const Task> Task::createFromAuditToken(const AuditToken &token) {
    bool allZero = true;
    for (uint8_t b : token)
        allZero = allZero && b == 0;
    if (allZero)
        return nullptr;
    auto entitlements = currentSource()->entitlementsForAuditToken(token);
    return entitlements ? std::make_shared<const Task>(std::move(*entitlements)) : nullptr;
}

std::shared_ptr<const Task> Task::createForSelf() {
    auto entitlements = currentSource()->entitlementsForSelf();
    return entitlements ? std::make_shared<const Task>(std::move(*entitlements)) : nullptr;
}

// An injected error comes ahead of the lookup. When the entitlement is merely absent, the result
// is also empty but the error is left untouched, which is how a caller tells the two apart.
std::optional<Value> Task::copyValueForEntitlement(std::string_view entitlement, Error *error) const {
    {
        detail::Hooks &h = detail::hooks();
        std::lock_guard lock(h.mutex);
        if (h.entitlementCopyError) {
            if (error)
                *error = *h.entitlementCopyError;
            return std::nullopt;
        }
    }
    auto found = entitlements_.find(entitlement);
    if (found == entitlements_.end())
        return std::nullopt;
    return found->second;
}

} // namespace platform::security
