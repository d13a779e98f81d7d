/*
 * Carries chosen preference keys from one device to the other. The sending side resolves the
 * domain to a local one, sorts the keys into values and removals, and hands the request to the
 * messaging daemon; applySync takes such a request on the receiving side and writes it. Both sides
 * go through resolveDomain and the same size limit, so the receiver does not rely on the sender's
 * checks. The domain accessor stands apart and reads and writes one local domain directly.
 */
#include <FarloPreferencesSync/containers.h>
#include <FarloPreferencesSync/sync.h>

#include <Tellis/client_transport.h>
#include <Tellis/constants.h>

#include <dispatch/queue.h>
#include <foundation/log.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <cctype>

namespace FarloPreferencesSync {

using namespace platform;

namespace {

// 1,048,576 bytes, measured on the whole request as a binary property list, names and removals
// included. Exactly that size still passes.
constexpr size_t kMaximumSync = 1u << 20;

// Logs and builds the error in one step, so a refusal shows in the system log even if the caller
// ignores the status.
Error refusal(const std::string &text) {
    log::toSystemLog(log::Level::Error, "FarloPreferencesSync", "refused a preference sync: " + text);
    return Error::make(tellis::TellisErrorDomain, tellis::TellisErrorBadRequest, text);
}

} // namespace

// With no "/" allowed and no leading ".", a name cannot leave the folder it is appended to:
// "../other" and ".hidden" fail, "com.corvane.Maps" passes. The cast is needed because isalnum is
// undefined for negative char values.
bool isPlainName(const std::string &name) {
    if (name.empty() || name.size() > 255 || name.front() == '.')
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

Result<std::string> resolveDomain(const std::string &domain, const std::optional<std::string> &container) {
    if (!isPlainName(domain))
        return refusal("the domain \"" + domain + "\" is not a plain domain name");
    if (!container)
        return domain;
    if (!isPlainName(*container))
        return refusal("the container \"" + *container + "\" is not an application identifier");
    auto folder = dataContainerOf(*container);
    if (!folder)
        return refusal("no application " + *container);
    // For a container at /var/mobile/X and the domain com.corvane.Maps this gives
    // /var/mobile/X/Library/Preferences/com.corvane.Maps, without the .plist ending.
    return *folder + "/Library/Preferences/" + domain;
}

Status FPSManager::synchronizeFarloDomain(const std::string &domain, const std::set<std::string> &keys) {
    return synchronizeFarloDomainIn(domain, keys, std::nullopt);
}

Status FPSManager::synchronizeFarloDomain(const std::string &domain, const std::set<std::string> &keys,
                                          const std::string &container) {
    return synchronizeFarloDomainIn(domain, keys, container);
}

Status FPSManager::synchronizeFarloDomainIn(const std::string &domain, const std::set<std::string> &keys,
                                            const std::optional<std::string> &container) {
    PLATFORM_TRY_ASSIGN(std::string local, resolveDomain(domain, container));
    preferences::synchronize(local);
    Value values = Value::dictionary();
    Value::Array removed;
    // A key with no value here is sent as a removal, so the other device deletes it; keys that
    // were not named are not mentioned at all.
    for (const auto &key : keys) {
        if (auto value = preferences::copyValue(key, local))
            values.set(key, *value);
        else
            removed.emplace_back(key);
    }
    // Sends the plain domain and container names, not the resolved path, because the container
    // lies elsewhere on the other device.
    Value request =
        Value::dictionary({{"domain", domain}, {"values", values}, {"removed", Value(std::move(removed))}});
    if (container)
        request.set("container", *container);
    // Encoded only to be measured; the message carries the value itself. A request that cannot be
    // encoded is refused here too.
    auto bytes = plist::write(request, plist::Format::Binary);
    if (!bytes.ok() || bytes->size() > kMaximumSync)
        return refusal("the keys of " + domain + " take more than 1 MiB");
    xpc::Message message;
    message.setString("op", "syncPreferences");
    message.set("request", request);
    // The method returns without waiting for this answer, so an OK status means the request was
    // handed over, not that the wrist has written it.
    tellis::controlRequest(std::move(message), Queue::global(), [domain](Result<Value> reply) {
        if (!reply.ok())
            log::toSystemLog(log::Level::Error, "FarloPreferencesSync",
                             "cannot sync " + domain + ": " + reply.error().localizedDescription());
    });
    return {};
}

std::optional<Value> FPSDomainAccessor::objectForKey(const std::string &key) const {
    return preferences::copyValue(key, domain_);
}

Status FPSDomainAccessor::setObject(const std::string &key, std::optional<Value> value) {
    return preferences::setValue(key, std::move(value), domain_);
}

bool FPSDomainAccessor::synchronize() { return preferences::synchronize(domain_); }

Status applySync(const Value &request) {
    const std::string domain = request["domain"].textOr();
    std::optional<std::string> container;
    if (const Value *c = request.find("container"))
        container = c->textOr();
    PLATFORM_TRY_ASSIGN(std::string local, resolveDomain(domain, container));
    // Measures the request as received: a blob of 1 MiB is refused, since the names around it push
    // the total over the limit.
    auto bytes = plist::write(request, plist::Format::Binary);
    if (!bytes.ok() || bytes->size() > kMaximumSync)
        return refusal("a sync of " + domain + " over 1 MiB");
    const Value::Dictionary *values = request["values"].asDictionary();
    std::vector<std::string> removed;
    // Entries that are not text are skipped, and a missing list removes nothing.
    if (const auto *keys = request["removed"].asArray())
        for (const auto &key : *keys)
            if (key.isText())
                removed.push_back(*key.asText());
    // Values and removals go into the resolved domain in one call; a request without a values
    // dictionary only removes.
    PLATFORM_TRY(preferences::setValues(values ? *values : Value::Dictionary{}, removed, local));
    log::toSystemLog(log::Level::Info, "FarloPreferencesSync",
                     "synced " + std::to_string(values ? values->size() : 0) + " keys of " + domain);
    return {};
}

} // namespace FarloPreferencesSync
