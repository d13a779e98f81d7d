// handle_connection: one command per host connection.
#include <tessovar/handle_connection.h>

#include <tessovar/host_connection.h>
#include <tessovar/listener.h>
#include <tessovar/log.h>
#include <tessovar/protocol.h>

#include <FarloRegistry/properties.h>
#include <FarloRegistry/registry.h>
#include <FarloSystemSettings/about.h>

#include <dispatch/semaphore.h>

#include <memory>
#include <mutex>

namespace tessovar {

using FarloRegistry::FRDeviceRef;
using FarloRegistry::FRPairedDeviceRegistry;
using platform::Value;

namespace {

// The helpers below log under this name too, so their lines read as part of the same operation.
constexpr const char *kOperation = "handle_connection";

// Null stands both for a missing key and for a value that is not text, so callers answer the two
// cases alike. The text belongs to the message, which must outlive the pointer.
const std::string *textAt(const Value &message, const char *key) {
    const Value *value = message.find(key);
    return value ? value->asText() : nullptr;
}

// A device without a readable identifier is left out instead of failing the whole answer: three
// devices with one unreadable give an array of two. The error code goes out only when no
// identifier is left, whether the registry was empty or every device was skipped.
void sendDeviceRegistry(TVXHostConnection &record, const std::vector<FRDeviceRef> &devices) {
    Value::Array identifiers;
    for (const auto &device : devices) {
        auto udid = device->valueForProperty(FarloRegistry::FRDevicePropertyUDID);
        if (!udid || !udid->asText()) {
            TVX_ERROR(kOperation, "Got nil UDID from device: %@", device->deviceID());
            continue;
        }
        identifiers.push_back(*udid);
    }
    if (identifiers.empty()) {
        TVX_ERROR(kOperation, "Companion has no paired devices");
        return secure_send_error(record, kNoPairedCuffets);
    }
    // A failed send is only logged; no error code is tried after it.
    if (int failed =
            record.send(Value::dictionary({{kPairedDevicesArrayKey, Value(std::move(identifiers))}})))
        TVX_ERROR(kOperation, "Failed to send devices message: %@: %x", record.clientName(), failed);
}

// The wrist settings' answer for `settingsKey`, or the error code to send.
struct SettingsAnswer {
    // askSettings fills exactly one of the two: a value with a null error, or an error code with
    // no value.
    std::optional<Value> value;
    const char *error = nullptr;
};

// Turns the callback-based settings request into a blocking call that waits at most
// kSettingsTimeout. A timeout, a reported error and a reply without the key each get their own
// code.
SettingsAnswer askSettings(const std::string &hostKey, const std::string &settingsKey) {
    struct Wait {
        std::mutex mutex;
        std::optional<Value> info;
        std::optional<platform::Error> error;
        platform::Semaphore answered{0};
    };
    // Shared with the callback because a reply may arrive after the timeout, when this function
    // has already returned. The callback's copy keeps the mutex and the semaphore alive until
    // then.
    auto wait = std::make_shared<Wait>();
    FarloSystemSettings::FSSManager manager;
    manager.getAboutInfo([wait](std::optional<Value> info, std::optional<platform::Error> error) {
        {
            // The inner scope releases the mutex before the signal, so the woken waiter does not
            // run straight into a held lock.
            std::lock_guard lock(wait->mutex);
            wait->info = std::move(info);
            wait->error = std::move(error);
        }
        wait->answered.signal();
    });
    if (!wait->answered.wait(kSettingsTimeout)) {
        TVX_ERROR(kOperation, "Timeout waiting for reply from getAboutInfo");
        return {std::nullopt, kTimeoutReply};
    }
    std::lock_guard lock(wait->mutex);
    if (wait->error) {
        TVX_ERROR(kOperation, "Error on reply from getAboutInfo: %@", *wait->error);
        return {std::nullopt, kErrorReply};
    }
    // A reply with no information at all and one that lacks this key end the same way, as
    // kUnexpectedReply.
    const Value *value = wait->info ? wait->info->find(settingsKey) : nullptr;
    if (!value) {
        TVX_ERROR(kOperation, "FSS value missing for key: %@ : %@", hostKey, settingsKey);
        return {std::nullopt, kUnexpectedReply};
    }
    // The value is copied out, since the pointer leads into the shared reply.
    return {*value, nullptr};
}

// The checks run in a fixed order, and the first to fail decides the code: identifier, key,
// device, then whether the key can be answered. An unknown key for an unknown device therefore
// gets kNoMatchingCuffet, not kUnsupportedCuffetKey.
void sendRegistryValue(TVXHostConnection &record, const Value &message,
                       const std::vector<FRDeviceRef> &devices) {
    const std::string *udid = textAt(message, kGetValuePellitUDIDKey);
    if (!udid) {
        TVX_ERROR(kOperation, "Failed to receive pellitUDID in message from %@: %@", record.clientName(),
                  message);
        return secure_send_error(record, kMalformedCommand);
    }
    const std::string *key = textAt(message, kGetValueKeyKey);
    if (!key) {
        TVX_ERROR(kOperation, "Failed to receive GetValueKey in message from %@: %@", record.clientName(),
                  message);
        return secure_send_error(record, kMalformedCommand);
    }
    FRDeviceRef device;
    // A device without an identifier yields an empty optional, which never equals the requested
    // text, so it cannot be picked by accident.
    for (const auto &candidate : devices)
        if (candidate->valueForProperty(FarloRegistry::FRDevicePropertyUDID) == Value(*udid)) {
            device = candidate;
            break;
        }
    if (!device) {
        TVX_ERROR(kOperation, "No pellit matching UDID: %@", *udid);
        return secure_send_error(record, kNoMatchingCuffet);
    }
    std::optional<Value> value;
    // The settings table is consulted first, so a key found in both tables would be answered by
    // the wrist's settings.
    if (auto settingsKey = settingsKeyForKey(*key)) {
        // The wrist's settings speak for the active paired device only.
        if (device != FRPairedDeviceRegistry::sharedInstance().getActivePairedDevice()) {
            TVX_ERROR(kOperation, "Settings values are only available for the active device: %@", *udid);
            return secure_send_error(record, kUnsupportedCuffetKey);
        }
        SettingsAnswer answer = askSettings(*key, *settingsKey);
        if (answer.error)
            return secure_send_error(record, answer.error);
        value = std::move(answer.value);
    } else if (auto property = registryPropertyForKey(*key)) {
        value = device->valueForProperty(*property);
    }
    // Reached with no value either when neither table knows the key or when the device has nothing
    // for the property. The host gets the same code for both.
    if (!value) {
        TVX_DEBUG(kOperation, "Unsupported key on a Cuffet: %@", *key);
        return secure_send_error(record, kUnsupportedCuffetKey);
    }
    // The value is filed under the host's own key, not the registry or settings name it was looked
    // up by.
    Value answer = Value::dictionary({{kRetrievedValueDictionaryKey, Value::dictionary({{*key, *value}})}});
    if (int failed = record.send(answer))
        TVX_ERROR(kOperation, "Failed to send retrieved value message: %@: %x", record.clientName(), failed);
}

// Hands the record to a listener; false (the record still here) when that is not possible.
void startListening(std::unique_ptr<TVXHostConnection> &record) {
    // The move leaves the caller's pointer null. From here on the client name and any error code
    // have to go through the service.
    auto service = TVXService::initWithBrevockContext(std::move(record));
    if (service->monitorSocket())
        return;
    TVX_ERROR(kOperation, "Failed to get socket for connection from client %@", service->clientName());
    service->failWithError(kNoSocket);
}

} // namespace

// Receives a single message, picks the helper for its command and closes the connection. Each
// early failure sends its code before closing, because the code travels over that same connection.
// Listening is the exception: the record moves to the service, which closes it later.
void handle_connection(Brevock::BrevockConnectionRef connection, Value checkInInfo) {
    auto record = std::make_unique<TVXHostConnection>(std::move(connection), std::move(checkInInfo));
    Value message;
    const int received = record->connection()->receiveMessage(message);
    // A message that arrives but is not a dictionary counts as no initial message, just like a
    // failed receive.
    if (received != Brevock::kReceiveSucceeded || !message.isDictionary()) {
        TVX_ERROR(kOperation, "Failed to receive initial message from client %@: %x", record->clientName(),
                  received);
        secure_send_error(*record, kNoInitialMessage);
        return record->close();
    }
    const Value *command = message.find(kCommandKey);
    if (!command) {
        TVX_ERROR(kOperation, "Failed to receive command in message from %@: %@", record->clientName(),
                  message);
        secure_send_error(*record, kNoCommandInMessage);
        return record->close();
    }
    TVX_DEBUG(kOperation, "Received command: %@", *command);
    const std::vector<FRDeviceRef> devices = FRPairedDeviceRegistry::sharedInstance().getDevices();
    const std::string name = command->textOr();
    // The asText test keeps a command that is not text, such as a number, from matching on
    // whatever textOr returns for it. It ends up in the unsupported branch instead.
    if (command->asText() && name == kGetDeviceRegistry) {
        sendDeviceRegistry(*record, devices);
    } else if (command->asText() && name == kGetValueFromRegistry) {
        sendRegistryValue(*record, message, devices);
    } else if (command->asText() && name == kStartListeningForDevices) {
        // Must return here: the record has been moved away, and the close at the end would go
        // through a null pointer.
        return startListening(record);
    } else {
        TVX_ERROR(kOperation, "Unsupported command from %@: %@", record->clientName(), *command);
        secure_send_error(*record, kUnsupportedCommand);
    }
    record->close();
}

} // namespace tessovar
