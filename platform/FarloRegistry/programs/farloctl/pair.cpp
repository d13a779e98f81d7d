// farloctl pair: one pairing between the devices of two device roots.
#include "commands.h"

#include <FarloRegistry/pairing_keys.h>
#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry_file.h>

#include <Tellis/constants.h>
#include <Tessivo/device_property.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace farloctl {

using namespace platform;
using FarloRegistry::DeviceRecord;

namespace {

// A device path: it is resolved against the device root in force, so each of the two roots gets
// its own table.
constexpr const char *kEntitlementsTable = "/etc/xpc/entitlements.plist";

// The services of the system's programs that speak to the paired device.
const char *const kServices[] = {
    "com.corvane.private.tinsmel.velomardiagnostics", "com.corvane.private.tinsmel.ferrimond",
    "com.corvane.private.tinsmel.maps.proxy",         "com.corvane.private.tinsmel.tessovar",
    "com.corvane.private.tinsmel.tellistransfers",
};

// Makes `root` the device root for the scope's lifetime.
class InRoot {
public:
    // The environment variable belongs to the whole process, so these scopes must nest and must
    // not overlap between threads.
    explicit InRoot(const std::string &root) {
        if (const char *previous = std::getenv("DEVICE_ROOT"))
            previous_ = previous;
        ::setenv("DEVICE_ROOT", root.c_str(), 1);
    }
    // An unset variable and one set to an empty string are told apart by the optional, so each is
    // restored as it was.
    ~InRoot() {
        if (previous_)
            ::setenv("DEVICE_ROOT", previous_->c_str(), 1);
        else
            ::unsetenv("DEVICE_ROOT");
    }
    // A copy would restore the variable a second time, at the end of its own lifetime.
    InRoot(const InRoot &) = delete;
    InRoot &operator=(const InRoot &) = delete;

private:
    std::optional<std::string> previous_;
};

// What one side contributes to a pairing: the identifier and facts read from its root, which are
// then recorded in the other side's registry.
struct Device {
    std::string root;
    std::string identifier;
    Value::Dictionary facts; // FRDeviceProperty… name -> value
};

Error failure(const std::string &text) { return Error::make(kGeneralErrorDomain, 1, text); }

Result<Device> readDevice(const std::string &root) {
    // The facts are looked up in the device root in force, so the switch must come before the
    // first lookup; it is undone on each return, the failing one included.
    InRoot in(root);
    Device device{root, {}, {}};
    // A fact the device does not have is left out of the dictionary rather than stored as an empty
    // value.
    for (const auto &fact : FarloRegistry::propertyFacts())
        if (auto value = Tessivo::deviceProperty(fact.fact))
            device.facts[fact.property] = *value;
    // The data volume's size is one of the disk-usage figures when it is not a fact of its own.
    if (!device.facts.count(FarloRegistry::FRDevicePropertyTotalStorage))
        if (auto usage = Tessivo::deviceProperty(Tessivo::kDiskUsageKey))
            if (const Value *capacity = usage->find(Tessivo::kTotalDataCapacityKey))
                device.facts[FarloRegistry::FRDevicePropertyTotalStorage] = *capacity;
    // The identifier becomes the key of this device's record in the other registry, so a missing,
    // non-text or empty one stops the pairing before anything is written.
    auto udid = Tessivo::deviceProperty(Tessivo::kUniqueDeviceIDKey);
    if (!udid || !udid->isText() || udid->asText()->empty())
        return failure(root + " has no " + Tessivo::kUniqueDeviceIDKey + " fact");
    device.identifier = *udid->asText();
    return device;
}

// The programs beside this one, by host path.
std::string sibling(const char *name) {
    // The link names the running executable, so with farloctl in /opt/bin the name "tellisd" gives
    // "/opt/bin/tellisd". If the link cannot be read, the path is empty and the bare name is
    // returned.
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}

Value stringArray(std::initializer_list<const char *> items) {
    Value::Array out;
    for (const char *item : items)
        out.emplace_back(item);
    return Value(std::move(out));
}

// The entitlements the messaging programs of this build hold on the device.
Status writeEntitlements() {
    Value table = Value::dictionary();
    // Starts from the table already there, so entries of other programs survive. A table that is
    // missing or does not read as a dictionary counts as empty.
    if (auto bytes = files::readFile(kEntitlementsTable); bytes.ok())
        if (auto existing = plist::readValue(*bytes); existing.ok() && existing->isDictionary())
            table = *existing;
    Value::Array services;
    for (const char *service : kServices)
        services.emplace_back(service);
    Value keychain =
        Value::dictionary({{"keychain-access-groups", stringArray({FarloRegistry::kPairingKeyAccessGroup})}});
    Value messaging = Value::dictionary({{tellis::kTellisMessagingEntitlement, Value(services)}});
    Value tool = messaging;
    tool.set(tellis::kTellisLocalPairingEntitlement, true);
    tool.set(tellis::kFarloSystemSettingsEntitlement, stringArray({"about"}));
    tool.set(tellis::kTellisFaultsEntitlement, true);
    // Entries are keyed by the program's host path, so pairing again replaces these four instead
    // of adding more. The farloctl entry names the access group under which this very program
    // stores the pairing key.
    table.set(sibling("tellisd"), keychain);
    table.set(sibling("farloctl"), keychain);
    table.set(sibling("tellisctl"), tool);
    table.set(sibling("wrist-peer"), messaging);
    PLATFORM_TRY(files::createFolder("/etc/xpc", true, 0755));
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(table, plist::Format::XML));
    return files::writeAtomically(kEntitlementsTable, bytes, 0644);
}

// Makes `other` the active paired device of the current root's registry.
Status recordPairing(const Device &other, const std::string &pairingID, const Data &key) {
    // The table comes first because it grants farloctl the keychain group that setPairingKey uses
    // at the end.
    PLATFORM_TRY(writeEntitlements());
    // Clearing each active flag before adding the new record keeps at most one active. An older
    // record of the same device is dropped, so pairing again leaves no duplicate but moves the
    // device to the end: with A active and B known, pairing A gives B, then A active. Other
    // devices stay paired, only no longer active.
    PLATFORM_TRY(FarloRegistry::updateRegistry([&](std::vector<DeviceRecord> &records) -> Status {
        for (auto &record : records)
            record.active = false;
        std::erase_if(records, [&](const DeviceRecord &r) { return r.identifier == other.identifier; });
        records.push_back({other.identifier, pairingID, true, true, other.facts});
        return {};
    }));
    PLATFORM_TRY(FarloRegistry::pairingStoreFolder(pairingID));
    return FarloRegistry::setPairingKey(pairingID, FarloRegistry::KeySlot::Current, key);
}

Status pairRoots(const std::string &phoneRoot, const std::string &wristRoot) {
    // Both devices are read before either root is changed, so a root without an identifier leaves
    // both registries as they were.
    PLATFORM_TRY_ASSIGN(Device phone, readDevice(phoneRoot));
    PLATFORM_TRY_ASSIGN(Device wrist, readDevice(wristRoot));
    // Catches, among others, the same root given twice, which would pair a device with itself.
    if (phone.identifier == wrist.identifier)
        return failure("both roots have the identifier " + phone.identifier);
    // One identifier and one key go to both sides; sharing them is what makes the two records a
    // single pairing.
    const std::string pairingID = UUID::random().uuidString();
    PLATFORM_TRY_ASSIGN(Data key, FarloRegistry::makePairingKey());
    std::string socket;
    {
        InRoot in(phoneRoot);
        PLATFORM_TRY(recordPairing(wrist, pairingID, key));
        // The socket's host path has to be worked out while the phone's root is in force, but it
        // is used later under the wrist's root, hence the variable outside this block.
        PLATFORM_TRY_ASSIGN(socket, device::hostPath(tellis::kTellisLinkSocketPath));
        // Only the wrist's root gets a link configuration, so one left in the phone's root, say
        // from a pairing with the roles swapped, is removed.
        if (files::exists(tellis::kTellisLinkConfigPath))
            PLATFORM_TRY(files::removeItem(tellis::kTellisLinkConfigPath));
    }
    // Lives until the function returns, so the record, the folder and the configuration below all
    // land in the wrist's root.
    InRoot in(wristRoot);
    PLATFORM_TRY(recordPairing(phone, pairingID, key));
    PLATFORM_TRY(files::createFolder("/etc/tellis", true, 0755));
    PLATFORM_TRY_ASSIGN(Data config, plist::write(Value::dictionary({{tellis::kTellisLinkPathKey, socket}}),
                                                  plist::Format::XML));
    return files::writeAtomically(tellis::kTellisLinkConfigPath, config, 0644);
}

} // namespace

int pair(const std::string &phoneRoot, const std::string &wristRoot) {
    auto paired = pairRoots(phoneRoot, wristRoot);
    if (!paired.ok()) {
        std::fprintf(stderr, "farloctl: pair: %s\n", paired.error().localizedDescription().c_str());
        return 1;
    }
    return 0;
}

} // namespace farloctl
