// Paired and connected devices from the paired-devices file, and the pairing agent that deletes them.
#include <bluetooth/devices.h>

#include "controls.h"

#include <foundation/files.h>
#include <foundation/plist.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace bluetooth {

using platform::Value;

namespace {

// Paired-device handles carry this tag so they never meet the discovery agent's found devices.
constexpr Device kPairedTag = Device(1) << 48;

// `byAddress` and `addresses` mirror each other and only grow: deleting a paired device leaves its
// entry, which keeps its handle naming the same address. `mutex` guards all the fields.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Device> byAddress;
    std::map<Device, std::string> addresses;
    std::map<PairingAgent, Session> agents;
    PairingAgent nextAgent = 1;
};

Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

Device handleFor(const std::string &address) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // The handle is computed before the insertion, so the first address gets the tag with 1 and
    // the second the tag with 2. As entries are not erased, size plus one is always unused; for a
    // known address the computed number is dropped and the old handle returned.
    auto [it, added] = r.byAddress.try_emplace(address, kPairedTag | (r.byAddress.size() + 1));
    if (added)
        r.addresses[it->second] = address;
    return it->second;
}

std::optional<std::string> addressOf(Device device) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.addresses.find(device);
    return it == r.addresses.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Looks through a copy of the session table, so the answer holds for the moment of the call. A
// local device is numbered like its session, which lets list() pass one in here.
bool sessionExists(Session session) {
    bool found = false;
    detail::eachSession([&](Session s, const platform::QueueRef &, const SessionCallbacks &, void *) {
        found = found || s == session;
    });
    return found;
}

// Reads the file afresh on each call, so an edit shows at the next one. A missing or unreadable
// file counts as no devices. Records without address text are dropped here, and that is what lets
// the callers dereference asText() unchecked.
Value::Array pairedRecords() {
    auto bytes = platform::files::readFile(kPairedDevicesFile);
    if (!bytes.ok())
        return {};
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok() || !(*value)["devices"].asArray())
        return {};
    Value::Array out;
    for (const Value &item : *(*value)["devices"].asArray())
        if (item["address"].asText())
            out.push_back(item);
    return out;
}

// None both for a handle never given out and for a device whose record has left the file, although
// addressOf() still answers for the latter.
std::optional<Value> recordOf(Device device) {
    auto address = addressOf(device);
    if (!address)
        return std::nullopt;
    for (const Value &item : pairedRecords())
        if (*item["address"].asText() == *address)
            return item;
    return std::nullopt;
}

int list(LocalDevice local, Device *devices, size_t *count, bool connectedOnly) {
    if (!devices || !count || !sessionExists(local))
        return 1;
    // With three records and `*count` 2, the loop stops after two and still succeeds. Room for
    // none gives a count of 0, also a success.
    const size_t room = std::min(*count, kMaximumDevices);
    size_t n = 0;
    for (const Value &item : pairedRecords()) {
        if (n == room)
            break;
        if (connectedOnly && !item["connected"].asBool().value_or(false))
            continue;
        devices[n++] = handleFor(*item["address"].asText());
    }
    *count = n;
    return 0;
}

} // namespace

int localDeviceGetConnectedDevices(LocalDevice device, Device *devices, size_t *count) {
    return list(device, devices, count, true);
}

int localDeviceGetPairedDevices(LocalDevice device, Device *devices, size_t *count) {
    return list(device, devices, count, false);
}

int deviceGetSupportedServices(Device device, uint32_t *services) {
    auto record = recordOf(device);
    if (!services || !record)
        return 1;
    *services = static_cast<uint32_t>((*record)["services"].asInt64().value_or(0));
    return 0;
}

int deviceGetAddressString(Device device, char *buffer, size_t size) {
    auto address = addressOf(device);
    if (!buffer || size == 0 || !address)
        return 1;
    // Text that doesn't fit is cut and the call still succeeds: a 17-character address needs a
    // size of 18, and a size of 10 gives 9 characters and the NUL.
    const size_t n = std::min(address->size(), size - 1);
    std::memcpy(buffer, address->data(), n);
    buffer[n] = 0;
    return 0;
}

// The agent's callbacks are accepted and never called: deletion answers at once.
int pairingAgentCreate(Session session, PairingAgentCallbacks, void *, PairingAgent *agent) {
    // The session is checked before the registry lock is taken, so this lock and the radio's are
    // not held together.
    if (!agent || !sessionExists(session))
        return 1;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    *agent = r.nextAgent++;
    r.agents[*agent] = session;
    return 0;
}

int pairingAgentDestroy(PairingAgent agent) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.agents.erase(agent) ? 0 : 1;
}

int pairingAgentDeletePairedDevice(PairingAgent agent, Device device) {
    {
        // The block ends the lock before addressOf() takes the same non-recursive mutex.
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.agents.count(agent))
            return 1;
    }
    auto address = addressOf(device);
    // The seam is consulted before the file is touched, so a simulated failure leaves the pairing
    // as it was.
    if (!address || detail::controls().deletesFail)
        return 1;
    Value::Array kept;
    bool found = false;
    for (const Value &item : pairedRecords()) {
        if (*item["address"].asText() == *address)
            found = true;
        else
            kept.push_back(item);
    }
    // The address may be known from an earlier listing while its record is gone; deleting it a
    // second time ends here, without a write.
    if (!found)
        return 1;
    auto bytes =
        platform::plist::write(Value::dictionary({{"devices", Value(kept)}}), platform::plist::Format::XML);
    if (!bytes.ok() || !platform::files::writeAtomically(kPairedDevicesFile, *bytes).ok())
        return 1;
    // Recorded only once the new file is written, so the list holds successful deletions alone.
    detail::changeControls([&](detail::Controls &c) { c.deletions.push_back(*address); });
    return 0;
}

} // namespace bluetooth
