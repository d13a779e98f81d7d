// SRXProxyingDevice: incoming files, metadata, tasking requests and job control.
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>
#include <Ferrimond/proxying_device.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>

using platform::Value;

namespace ferrimond {

// Accepts text that can be used as exactly one path element. "a..b" passes, while "..", "a/b" and
// an empty name do not. The NUL test matters because C file calls would cut the name off there.
bool isSafeComponent(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Checks each element between slashes, and an empty string means no subfolder. "a/b" passes. "/a",
// "a//b" and "a/" fail because each has an empty element: for "a/" the second round starts at
// index 2 and gets "".
bool isSafeSubdir(const std::string &subdir) {
    if (subdir.empty())
        return true;
    size_t start = 0;
    while (true) {
        size_t slash = subdir.find('/', start);
        if (!isSafeComponent(
                subdir.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Ownership by a shared_ptr is needed before use, since jobStatus calls shared_from_this(). Null
// is returned when open() fails.
std::shared_ptr<SRXProxyingDevice> SRXProxyingDevice::create(std::string root) {
    std::shared_ptr<SRXProxyingDevice> device(new SRXProxyingDevice(std::move(root)));
    if (!device->open())
        return nullptr;
    return device;
}

// The three handlers are in place before create() opens the connection, so an early message finds
// its handler.
SRXProxyingDevice::SRXProxyingDevice(std::string root) : root_(std::move(root)) {
    registerHandler(kUpdateProxiedDeviceMetadata,
                    [this](const Value &m) { handle_updateProxiedDeviceMetadata(m); });
    registerHandler(kSendTaskingUpdate, [this](const Value &m) { handle_sendTaskingUpdate(m); });
    registerHandler(kJobStatus, [this](const Value &m) { handle_jobStatus(m); });
}

std::string SRXProxyingDevice::deviceFolder(const std::string &key) const {
    return root_ + "/" + kDeviceFolderPrefix + key;
}

std::optional<std::string> SRXProxyingDevice::lastStatus() const {
    std::lock_guard lock(mutex_);
    return lastStatus_;
}

// Expects a path with a slash in it and creates everything up to the last one. The callers pass
// paths built below root_.
bool SRXProxyingDevice::ensureParentDirectoryExists(const std::string &path) {
    const std::string parent = path.substr(0, path.rfind('/'));
    if (auto made = platform::files::createFolder(parent, true); !made.ok()) {
        logf(kError, "unable to create directory at %@: %@", parent, made.error());
        return false;
    }
    return true;
}

std::optional<std::string> SRXProxyingDevice::destinationFor(const Value &metadata) const {
    return destinationForMetadata(root_, metadata);
}

// Builds the target from fields the sender chose, so each one is checked before it is joined. A
// missing subdir means the device folder itself, but one that is not text is refused. With subdir
// "s" and name "x.ips" the path ends in "/s/x.ips" below the device folder.
std::optional<std::string> destinationForMetadata(const std::string &root, const Value &metadata) {
    const auto *device = metadata["proxied_dev"].asText();
    const auto *name = metadata["name"].asText();
    const Value *subdirValue = metadata.find("subdir");
    const std::string subdir = subdirValue && subdirValue->isText() ? *subdirValue->asText() : std::string();
    if (!device || !name || !isSafeComponent(*device) || !isSafeComponent(*name) ||
        (subdirValue && !subdirValue->isText()) || !isSafeSubdir(subdir))
        return std::nullopt;
    return root + "/" + kDeviceFolderPrefix + *device + (subdir.empty() ? "" : "/" + subdir) + "/" + *name;
}

namespace {

// A file that cannot be read makes the result false, so storeFile then treats the two as different
// and keeps both.
bool sameBytes(const std::string &a, const std::string &b) {
    auto left = platform::files::readFile(a);
    auto right = platform::files::readFile(b);
    return left.ok() && right.ok() && *left == *right;
}

// "x.ips.synced" -> "x-<n>.ips.synced": the number goes before the name's first extension.
std::string numbered(const std::string &path, int n) {
    // Without a slash, rfind gives npos and adding one wraps to 0, so the folder is empty and the
    // whole path is the name.
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    // The search starts at index 1 so that a leading dot is not taken for an extension: ".a.b"
    // with number 1 becomes ".a-1.b".
    const size_t dot = name.find('.', 1);
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extensions = dot == std::string::npos ? std::string() : name.substr(dot);
    return folder + stem + "-" + std::to_string(n) + extensions;
}

} // namespace

// Relies on moveItem reporting EEXIST instead of replacing the target. The result is true only if
// the file was moved, so a repeat of a stored log gives false and the incoming copy stays where it
// was.
bool SRXProxyingDevice::storeFile(const std::string &from, const std::string &destination) {
    auto moved = platform::files::moveItem(from, destination);
    if (moved.ok()) {
        logf(kDebug, "incoming log %@", destination);
        return true;
    }
    if (moved.error().code() != EEXIST) {
        logf(kError, "FAILED to activate %@ -> %@ : %@", from, destination, moved.error());
        return false;
    }
    // The wrist deletes its copy on the receipt: a different log of the same name is kept beside the
    // stored one; the same bytes again are simply not kept twice.
    if (sameBytes(from, destination)) {
        logf(kError, "FAILED to activate %@ -> %@ : %@", from, destination, moved.error());
        return false;
    }
    // Tries x-1, x-2 and so on up to 9999, and takes the first free name. The move itself is the
    // test, so no other writer can slip in between a check and the move.
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = numbered(destination, n);
        auto again = platform::files::moveItem(from, candidate);
        if (again.ok()) {
            logf(kWarning, "incoming log %@ stored as %@: the name was taken", destination, candidate);
            return true;
        }
        if (again.error().code() != EEXIST) {
            logf(kError, "FAILED to activate %@ -> %@ : %@", from, candidate, again.error());
            return false;
        }
        // An earlier delivery may already have been stored under a numbered name, so each taken
        // name is compared too. Without this, a log sent again would gain a new copy every time.
        if (sameBytes(from, candidate)) {
            logf(kError, "FAILED to activate %@ -> %@ : %@", from, candidate, again.error());
            return false;
        }
    }
    logf(kError, "FAILED to activate %@ -> %@ : %@", from, destination, moved.error());
    return false;
}

// The destination is settled before anything is recorded, so a refused file leaves lastStatus_ as
// it was.
void SRXProxyingDevice::incomingResource(const std::string &path, const Value &metadata) {
    setStatus(kStatusInProgress);
    auto destination = destinationFor(metadata);
    if (!destination) {
        logf(kError, "refusing incoming file %@ with metadata %@", path, metadata);
        return;
    }
    {
        // lastStatus() can be called from another thread, so the text is replaced under the lock.
        // The lock ends with this block and is not held during the file work below.
        std::lock_guard lock(mutex_);
        const auto *status = metadata["status"].asText();
        lastStatus_ = status ? std::optional<std::string>(*status) : std::nullopt;
    }
    logf(kDebug, "status %@", metadata["status"]);
    if (!ensureParentDirectoryExists(*destination))
        return;
    storeFile(path, *destination);
}

void SRXProxyingDevice::handle_updateProxiedDeviceMetadata(const Value &message) {
    logf(kDebug, "updateProxiedDeviceMetadata:\n%@", message);
    const Value &metadata = message["deviceMetadata"];
    if (!metadata.isDictionary()) {
        logf(kError, "dropping metadata update without a deviceMetadata dictionary: %@", message);
        return;
    }
    updateProxiedDeviceMetadata(metadata);
}

// The key becomes a folder name, so it has to be a single path element. Storing the metadata also
// creates the device folder, without which sendTaskingUpdateForFaultledgerKey sends nothing.
void SRXProxyingDevice::updateProxiedDeviceMetadata(const Value &metadata) {
    setStatus(kStatusInProgress);
    const auto *key = metadata["faultledger_key"].asText();
    if (!key || !isSafeComponent(*key)) {
        logf(kError, "dropping metadata update with a bad faultledger_key: %@", metadata);
        return;
    }
    // The copy gains this device's own clock reading. The time sent by the wrist stays in it under
    // a separate key, so the two can be compared.
    Value stored = metadata;
    stored.set("proxyingDeviceTimeAtLastUpdate", platform::Clock::now().unixSeconds());
    const std::string path = deviceFolder(*key) + "/" + kMetadataFileName;
    if (!ensureParentDirectoryExists(path))
        return;
    logf(kDebug, "writing: %@", path);
    auto bytes = platform::plist::write(stored, platform::plist::Format::XML);
    // A serialisation error is turned into the same status type as a write error, so one check
    // covers both.
    platform::Status written =
        bytes.ok() ? platform::files::writeAtomically(path, *bytes) : platform::Status(bytes.error());
    if (!written.ok())
        logf(kError, "FAILED to write metadata update: %@", written.error());
}

void SRXProxyingDevice::handle_sendTaskingUpdate(const Value &message) {
    const auto *key = message["forFaultledgerKey"].asText();
    const auto *routings = message["forRoutings"].asArray();
    std::vector<std::string> names;
    // Elements that are not text are left out of the list and do not cause the request to be
    // refused.
    if (routings)
        for (const auto &r : *routings)
            if (const auto *text = r.asText())
                names.push_back(*text);
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i)
        joined += (i ? ", " : "") + names[i];
    logf(kDebug, "sendTaskingUpdate for %@, routings: %@", key ? Value(*key) : Value(), joined);
    // The malformed check comes after the log line, so a refused request is still visible with
    // whatever could be read from it.
    if (!key || !routings || !isSafeComponent(*key)) {
        logf(kError, "dropping malformed tasking request: %@", message);
        return;
    }
    sendTaskingUpdateForFaultledgerKey(*key, names);
}

void SRXProxyingDevice::sendTaskingUpdateForFaultledgerKey(const std::string &key,
                                                           const std::vector<std::string> &routings) {
    setStatus(kStatusInProgress);
    const std::string folder = deviceFolder(key);
    // A device becomes known when its metadata or its first log is stored, as both create this
    // folder. Until then a request gets no answer.
    if (!platform::files::isFolder(folder)) {
        logf(kWarning, "%s", "device root directory does not exist, not sending tasking update");
        return;
    }
    for (const auto &routing : routings) {
        const std::string file = folder + "/tasking." + routing + ".proxy";
        // The routing comes from the message and is part of the file name. It is compared with the
        // two known names before the path is used, so other text does not reach the file calls.
        const bool supported = routing == "da2" || routing == "kov";
        if (!supported)
            logf(kWarning, "Tasking info is not supported for routing: %@", routing);
        std::optional<Value> tasking;
        if (supported && platform::files::exists(file) && !platform::files::isFolder(file)) {
            auto bytes = platform::files::readFile(file);
            auto read =
                bytes.ok() ? platform::plist::readValue(*bytes) : platform::Result<Value>(bytes.error());
            // An unreadable or malformed file becomes an empty dictionary, which then fails the
            // key check below.
            Value d = read.ok() && read->isDictionary() ? *read : Value::dictionary();
            // A stored "-1" skips the key check and leaves tasking unset, so the plain default is
            // sent without any payload or digest from the file.
            if (d["taskingID"].textOr() != "-1") {
                const char *missing = nullptr;
                for (const char *k : {"taskingID", "proxyingDeviceTimeAtReceipt", "payload", "taskingDigest"})
                    if (!missing && !d.contains(k))
                        missing = k;
                if (missing) {
                    logf(kError, "ignoring tasking without '%@': %@", missing, file);
                    // Sends nothing for this routing, so the wrist keeps its present task. Falling
                    // through to the default would tell it to remove that task.
                    continue;
                }
                logf(kDebug, "Found tasking for %@: %@ (%@)", key, d["taskingID"],
                     d["proxyingDeviceTimeAtReceipt"]);
                tasking = d;
            }
        } else {
            logf(kDebug, "No tasking found at %@", file);
        }
        // Reached when there is no usable file, when the stored identifier is "-1" or when the
        // routing is not supported. On the wrist, "-1" means that the installed task is to be
        // removed.
        if (!tasking) {
            logf(kDebug, "sending default tasking for %@ to %@", routing, key);
            tasking = Value::dictionary({{"taskingID", "-1"}});
        }
        Value message = Value::dictionary({{kMessageType, kAcceptTasking},
                                           {"forRouting", routing},
                                           {"withTaskingId", (*tasking)["taskingID"]}});
        // Both fields are added only if present, because the wrist drops a "-1" message that
        // carries settings or a digest.
        if (const Value *payload = tasking->find("payload"))
            message.set("settings", *payload);
        if (const Value *digest = tasking->find("taskingDigest"))
            message.set("taskingDigest", *digest);
        sendMessage(message, kBackgroundPriority);
    }
}

// The handler is stored before the message goes out, so even a quick answer finds it. Handlers are
// not tied to a group: whichever job status arrives next completes all of them.
void SRXProxyingDevice::requestLogTransfer(int64_t group, CompletionHandler handler) {
    setStatus(kStatusInProgress);
    if (handler) {
        std::lock_guard lock(mutex_);
        handlers_.push_back(std::move(handler));
    }
    sendMessage(Value::dictionary({{kMessageType, kInitiateLogTransfer}, {"logGroup", group}}),
                kUrgentPriority);
}

// Checks the type first, since the integer is dereferenced without another test. A dropped message
// leaves the handlers waiting.
void SRXProxyingDevice::handle_jobStatus(const Value &message) {
    const Value &status = message["status"];
    if (!status.isInteger()) {
        logf(kError, "dropping jobStatus without an integer status: %@", message);
        return;
    }
    jobStatus(*status.asInt64());
}

void SRXProxyingDevice::jobStatus(int64_t status) {
    logf(kDebug, "jobStatus %ld", static_cast<long>(status));
    setStatus(static_cast<int32_t>(status));
    std::vector<CompletionHandler> waiting;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the shared list in one step, so each handler runs once. They are called
        // after the lock is released, so a handler can request another transfer without blocking
        // on mutex_.
        waiting.swap(handlers_);
    }
    // Raised before anything is dispatched, because each block lowers it by one when its handler
    // returns. With three waiting handlers it goes up by 3 and falls back as they finish.
    running_ += waiting.size();
    // The blocks hold this reference, so the object outlives the handlers that still have to
    // update running_.
    auto self = std::static_pointer_cast<SRXProxyingDevice>(shared_from_this());
    for (auto &handler : waiting)
        platform::Queue::global()->async([self, handler, status] {
            handler(status);
            --self->running_;
        });
}

// Takes the same route as a status from the wrist, so waiting handlers are called with
// kStatusAborted. Without a job in progress it does nothing.
void SRXProxyingDevice::abort() {
    if (inProgress())
        jobStatus(kStatusAborted);
}

} // namespace ferrimond
