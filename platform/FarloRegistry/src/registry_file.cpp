// The registry file: read, locked update with an atomic write, and the change notification.
#include <FarloRegistry/registry_file.h>

#include <xpc/notify.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/uuid.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace FarloRegistry {

using namespace platform;

namespace {

// The lock has its own file because an atomic write can put a new file in the registry's place,
// and a lock on the old one would not hold back a process that opens the new one.
constexpr const char *kLockPath = "/var/mobile/Library/DeviceRegistry/.lock";

// Holds the registry lock for its lifetime.
class RegistryLock {
public:
    // Blocks until the lock is free. The folder is made first, since O_CREAT makes only the file.
    static Result<RegistryLock> take() {
        PLATFORM_TRY(files::createFolder(kRegistryFolder, true, 0755));
        PLATFORM_TRY_ASSIGN(int fd, device::openFile(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // Kept before close, which may overwrite errno.
                int err = errno;
                ::close(fd);
                return Error::posix(err, "lock the device registry");
            }
        }
        return RegistryLock(fd);
    }
    // The source gives up its descriptor; otherwise its destructor would close it and release the
    // lock while the new owner still relies on it.
    RegistryLock(RegistryLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RegistryLock &operator=(RegistryLock &&) = delete;
    ~RegistryLock() {
        if (fd_ >= 0)
            ::close(fd_); // also releases the lock
    }

private:
    explicit RegistryLock(int fd) : fd_(fd) {}
    int fd_;
};

// An entry without an identifier is no record; other missing fields take defaults. An entry marked
// active but not paired is read as inactive.
std::optional<DeviceRecord> recordFromValue(const Value &v) {
    const std::string *identifier = v["identifier"].asText();
    if (!identifier || identifier->empty())
        return std::nullopt;
    DeviceRecord record;
    record.identifier = *identifier;
    record.pairingID = v["pairingID"].textOr();
    record.paired = v["paired"].asBool().value_or(false);
    record.active = record.paired && v["active"].asBool().value_or(false);
    if (const auto *properties = v["properties"].asDictionary())
        record.properties = *properties;
    return record;
}

} // namespace

// The counterpart of recordFromValue. An update writes back only what is listed here, so a new
// field has to be added in both places or the next update drops it.
Value recordsToValue(const std::vector<DeviceRecord> &records) {
    Value::Array devices;
    for (const auto &record : records)
        devices.push_back(Value::dictionary({{"identifier", record.identifier},
                                             {"pairingID", record.pairingID},
                                             {"paired", record.paired},
                                             {"active", record.active},
                                             {"properties", Value(record.properties)}}));
    return Value::dictionary({{"devices", Value(std::move(devices))}});
}

std::vector<DeviceRecord> recordsFromValue(const Value &value) {
    std::vector<DeviceRecord> records;
    if (const auto *devices = value["devices"].asArray())
        for (const auto &entry : *devices)
            if (auto record = recordFromValue(entry))
                records.push_back(std::move(*record));
    return records;
}

// A missing file is an empty registry, while any other failure is passed on. No lock is taken, so
// readers rely on the file being replaced in one step.
Result<std::vector<DeviceRecord>> readRegistry() {
    auto bytes = files::readFile(kRegistryPath);
    if (!bytes) {
        if (bytes.error().is(kPOSIXErrorDomain, ENOENT))
            return std::vector<DeviceRecord>{};
        return bytes.error();
    }
    PLATFORM_TRY_ASSIGN(Value value, plist::readValue(*bytes));
    if (!value.isDictionary())
        return Error::make(kGeneralErrorDomain, kFileReadCorruptFileError,
                           "the device registry is not a dictionary");
    return recordsFromValue(value);
}

// Reads, changes and writes under one lock, so two processes cannot lose each other's updates. An
// error from the change ends it with nothing written or posted. The change must not call
// updateRegistry itself: the inner call would open the lock file again and wait for the outer one
// forever.
Status updateRegistry(const std::function<Status(std::vector<DeviceRecord> &)> &change) {
    {
        PLATFORM_TRY_ASSIGN(RegistryLock lock, RegistryLock::take());
        PLATFORM_TRY_ASSIGN(std::vector<DeviceRecord> records, readRegistry());
        PLATFORM_TRY(change(records));
        // One active device at most, and only a paired one.
        bool seenActive = false;
        // With A active but unpaired, and B and C both active and paired, only B stays active.
        for (auto &record : records) {
            record.active = record.active && record.paired && !seenActive;
            seenActive = seenActive || record.active;
        }
        PLATFORM_TRY_ASSIGN(Data bytes, plist::write(recordsToValue(records), plist::Format::XML));
        PLATFORM_TRY(files::writeAtomically(kRegistryPath, bytes, 0644));
    }
    // Posted after the lock is released and the new file is in place, so a listener that reads at
    // once finds the change.
    xpc::notify::post(kRegistryChangedNotification);
    return {};
}

Result<std::string> pairingStoreFolder(const std::string &pairingID) {
    auto uuid = UUID::fromString(pairingID);
    if (!uuid)
        return Error::make(kGeneralErrorDomain, kFileReadNoSuchFileError, "not a pairing identifier");
    // The name comes from the parsed identifier and not from the argument's own text.
    std::string folder = std::string(kRegistryFolder) + "/" + uuid->uuidString();
    PLATFORM_TRY(files::createFolder(kRegistryFolder, true, 0755));
    PLATFORM_TRY(files::createPrivateFolder(folder));
    return folder;
}

} // namespace FarloRegistry
