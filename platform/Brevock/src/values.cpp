// The service's values file, read at every call and changed under a rename.
#include <Brevock/values.h>

#include <xpc/notify.h>

#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

namespace Brevock {

using namespace platform;

namespace {

// Keeps service values in one property-list file of domains and keys, with no copy in memory
// between calls. Readers load the file each time; setValue loads it, changes one entry and writes
// the whole back. The switch that refuses connections is an ordinary entry under its own domain,
// so it also reaches other processes and outlasts the one that set it.
constexpr const char *kRefusedKey = "ConnectRefused";
constexpr const char *kControlDomain = "com.corvane.brevock.control";

Value readValues() {
    auto bytes = files::readFile(kValuesPath);
    if (!bytes.ok())
        return Value::dictionary();
    auto value = plist::readValue(*bytes);
    // A missing, unreadable or otherwise shaped file reads as empty, so the result is always a
    // dictionary, which setValue relies on when it dereferences it.
    return value.ok() && value->isDictionary() ? std::move(value).value() : Value::dictionary();
}

Status writeValues(const Value &values) {
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(values, plist::Format::XML));
    PLATFORM_TRY(files::createFolder(deletingLastPathComponent(kValuesPath)));
    return files::writeAtomically(kValuesPath, bytes);
}

} // namespace

std::unique_ptr<BrevockValueConnection> BrevockValueConnection::connect() {
    if (readValues()[kControlDomain][kRefusedKey].asBool().value_or(false))
        return nullptr;
    return std::make_unique<BrevockValueConnection>();
}

std::optional<Value> BrevockValueConnection::copyValue(std::string_view domain, std::string_view key) const {
    const Value values = readValues();
    const Value &v = values[domain][key];
    // A stored null is reported as absent.
    if (v.isNull())
        return std::nullopt;
    return v;
}

namespace control {

Status setValue(std::string_view domain, std::string_view key, std::optional<Value> value) {
    Value values = readValues();
    auto &all = *values.asDictionary();
    // A domain that is missing or holds something other than a dictionary starts out empty.
    Value entries = all[std::string(domain)].isDictionary() ? all[std::string(domain)] : Value::dictionary();
    if (value)
        (*entries.asDictionary())[std::string(key)] = *value;
    else
        entries.asDictionary()->erase(std::string(key));
    // Removing a domain's last key leaves the domain behind as an empty dictionary.
    all[std::string(domain)] = entries;
    return writeValues(values);
}

Status setConnectRefused(bool refused) { return setValue(kControlDomain, kRefusedKey, Value(refused)); }

Status rollDone() {
    // The value is written before the notification, so a process woken by it already reads 2; if
    // the write fails, nothing is posted.
    PLATFORM_TRY(setValue(kPairingDomain, kPairingUpToDateKey, Value(2)));
    if (xpc::notify::post(kRollDoneNotification) != xpc::notify::NOTIFY_STATUS_OK)
        return Error::posix(EIO, kRollDoneNotification);
    return {};
}

} // namespace control

} // namespace Brevock
