// The storage controller's instances, their scripted erase status (one step per poll, counted in
// the store so every process of the root shares the script) and the start of the erase.
#include <registry/block_storage.h>
#include <registry/sources.h>

#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

namespace registry {

using namespace platform;

namespace {

// A missing, unreadable or non-dictionary file reads as an empty dictionary, so callers need no
// error path: instances, polls and erases then count as 0 and the script as empty.
Value readStore() {
    auto bytes = files::readFile(kBlockStoragePath);
    if (!bytes.ok())
        return Value::dictionary();
    auto value = plist::readValue(*bytes);
    return value.ok() && value->isDictionary() ? std::move(value).value() : Value::dictionary();
}

void writeStore(const Value &store) {
    auto bytes = plist::write(store, plist::Format::XML);
    if (bytes.ok() && files::createFolder(deletingLastPathComponent(kBlockStoragePath)).ok())
        (void)files::writeAtomically(kBlockStoragePath, *bytes);
}

// A key the store lacks counts from 0. Only the copy in memory changes; the caller has to write
// the store back.
void count(Value &store, const char *key) {
    (*store.asDictionary())[key] = store[key].asInt64().value_or(0) + 1;
}

Value::Dictionary poll() {
    Value store = readStore();
    Value status = Value::dictionary();
    if (const auto *script = store["statusScript"].asArray(); script && !script->empty()) {
        // The index is the count before this poll: with two texts, counts 0 and 1 give the first
        // and second, and count 2 gives min(2, 1) = 1, the second again.
        const size_t at = static_cast<size_t>(store["polls"].asInt64().value_or(0));
        (*status.asDictionary())[kEraseTrimmedDataStatusKey] = (*script)[std::min(at, script->size() - 1)];
    }
    // Counted even when the script is empty, so blockStoragePolls() still sees the read.
    count(store, "polls");
    writeStore(store);
    return Value::Dictionary{{kBlockStoragePropertiesKey, status}};
}

// The properties are a poll only when the status is what is read.
std::optional<Value> readProperties(const EntryInfo &info, std::string_view key, bool &) {
    if (info.className != kBlockStorageClass || key != kBlockStoragePropertiesKey)
        return std::nullopt;
    return poll()[kBlockStoragePropertiesKey];
}

std::optional<KernReturn> startErase(const EntryInfo &info, const Value::Dictionary &set,
                                     Value::Dictionary &stored) {
    // This hook is added for entries of every class, so it has to pick out its own.
    if (info.className != kBlockStorageClass || set.find(kEraseTrimmedDataKey) == set.end())
        return std::nullopt;
    Value store = readStore();
    // A scripted failure returns before the count, so a refused request leaves the erase count as
    // it was.
    if (auto result = store["setResult"].asInt64(); result && *result != kSuccess)
        return static_cast<KernReturn>(*result);
    count(store, "erases");
    writeStore(store);
    // `stored` already has the request merged in; left there, the key would stay on the entry as a
    // property.
    stored.erase(kEraseTrimmedDataKey);
    return std::nullopt;
}

std::vector<EntrySpec> entries() {
    std::vector<EntrySpec> out;
    const int64_t instances = readStore()["instances"].asInt64().value_or(0);
    // Names count from 0: two instances give QXTBlockStorage0 and QXTBlockStorage1.
    for (int64_t i = 0; i < instances; ++i) {
        EntrySpec spec;
        spec.className = kBlockStorageClass;
        spec.superclasses = {"IOService"};
        spec.name = std::string(kBlockStorageClass) + std::to_string(i);
        spec.inDeviceTreePlane = false;
        out.push_back(std::move(spec));
    }
    return out;
}

// The signature follows the instance count only, so polls do not rebuild the tree.
uint64_t signature() { return static_cast<uint64_t>(readStore()["instances"].asInt64().value_or(0)) + 1; }

// The comma expressions drop the hook ids and yield true, so nothing here can remove the hooks
// later.
const bool kRegistered = addSource(Source{"block-storage", &signature, &entries}) &&
                         (addReadHook(&readProperties, kBlockStorageClass), true) &&
                         (addWriteHook(&startErase), true);

} // namespace

namespace control {

// Replaces the whole store, so the poll and erase counts return to 0 and the script to its first
// text.
Status setBlockStorage(int instances, std::vector<std::string> statusScript, KernReturn setResult) {
    Value::Array script;
    for (auto &s : statusScript)
        script.emplace_back(std::move(s));
    Value store = Value::dictionary({{"instances", instances},
                                     {"statusScript", Value(std::move(script))},
                                     {"setResult", static_cast<int64_t>(setResult)}});
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(store, plist::Format::XML));
    PLATFORM_TRY(files::createFolder(deletingLastPathComponent(kBlockStoragePath)));
    return files::writeAtomically(kBlockStoragePath, bytes);
}

int blockStoragePolls() { return static_cast<int>(readStore()["polls"].asInt64().value_or(0)); }
int blockStorageErases() { return static_cast<int>(readStore()["erases"].asInt64().value_or(0)); }

} // namespace control

} // namespace registry
