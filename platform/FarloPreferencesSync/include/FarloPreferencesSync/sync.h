// Preference keys synced to the paired wrist device: the phone reads the keys of a domain (in an
// application's container when one is named) and its messaging daemon carries them to the wrist's,
// which writes them into its own copy of the domain, a key absent on the phone being removed there.
//
// Invariants: only plain domain names and application identifiers pass (letters, digits, ".", "-",
// "_"; never a path); one sync holds at most 1 MiB of keys; a container is found by each device's own
// application registry.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <optional>
#include <set>
#include <string>

namespace FarloPreferencesSync {

class FPSManager {
public:
    // Sends the keys' current values. Errors (also logged): a domain or container that is not plain,
    // an unknown container, more than 1 MiB; failures after that are logged by the daemons.
    platform::Status synchronizeFarloDomain(const std::string &domain, const std::set<std::string> &keys);
    platform::Status synchronizeFarloDomain(const std::string &domain, const std::set<std::string> &keys,
                                            const std::string &container);

private:
    platform::Status synchronizeFarloDomainIn(const std::string &domain, const std::set<std::string> &keys,
                                              const std::optional<std::string> &container);
};

// One domain of this device, as the programs that sync it write it.
class FPSDomainAccessor {
public:
    explicit FPSDomainAccessor(std::string domain) : domain_(std::move(domain)) {}
    const std::string &domain() const { return domain_; }
    std::optional<platform::Value> objectForKey(const std::string &key) const;
    // None removes the key.
    platform::Status setObject(const std::string &key, std::optional<platform::Value> value);
    bool synchronize();

private:
    std::string domain_;
};

// The wrist's side, run by its daemon: writes a sync from the phone into this device's domain.
platform::Status applySync(const platform::Value &request);

// The preference domain to read or write: `domain` itself, or the file of it inside the container of
// the application `container` (its Library/Preferences).
platform::Result<std::string> resolveDomain(const std::string &domain,
                                            const std::optional<std::string> &container);

bool isPlainName(const std::string &name);

} // namespace FarloPreferencesSync
