// The options entry, present while the boot-option store exists, and the deletion through its
// write hook.
#include <registry/boot_options.h>
#include <registry/sources.h>

#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

namespace registry {

using namespace platform;

namespace {

// None stands for a missing, unreadable or non-dictionary file alike. The entry is then absent, a
// deletion answers kNotFound, and the setters below start from a new store.
std::optional<Value> readStore() {
    auto bytes = files::readFile(kBootOptionsPath);
    if (!bytes.ok())
        return std::nullopt;
    auto value = plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    return std::move(value).value();
}

Status writeStore(const Value &store) {
    PLATFORM_TRY_ASSIGN(Data bytes, plist::write(store, plist::Format::XML));
    PLATFORM_TRY(files::createFolder(deletingLastPathComponent(kBootOptionsPath)));
    return files::writeAtomically(kBootOptionsPath, bytes);
}

// Gives a copy the caller may change; a store without a "properties" dictionary counts as having
// no options.
Value::Dictionary options(const Value &store) {
    const Value::Dictionary *d = store["properties"].asDictionary();
    return d ? *d : Value::Dictionary{};
}

std::vector<EntrySpec> entries() {
    if (!readStore())
        return {};
    EntrySpec spec;
    spec.className = "IODTNVRAM";
    spec.superclasses = {"IOService"};
    spec.name = "options";
    // Shown in the device tree alone, so matchingService(), which searches the service plane, does
    // not find it; entryFromPath() with kBootOptionsEntryPath does.
    spec.inServicePlane = false;
    // Read from the store whenever it changes (its signature rebuilds the tree), so writes reach
    // the hooks.
    spec.properties = options(*readStore());
    return {spec};
}

std::optional<KernReturn> deleteOption(const EntryInfo &info, const Value::Dictionary &set,
                                       Value::Dictionary &stored) {
    if (info.className != "IODTNVRAM")
        return std::nullopt;
    auto request = set.find(kDeletePropertyKey);
    if (request == set.end())
        return std::nullopt;
    const std::string *name = request->second.asText();
    if (!name)
        return kBadArgument;
    auto store = readStore();
    if (!store)
        return kNotFound;
    // Checked before anything changes, so a scripted failure keeps the option. It is not used up:
    // each deletion fails until kSuccess is scripted.
    if (auto scripted = (*store)["deleteResult"].asInt64(); scripted && *scripted != kSuccess)
        return static_cast<KernReturn>(*scripted);
    Value::Dictionary kept = options(*store);
    // Deleting an option that is not there is no error; the store is written back and the request
    // succeeds.
    kept.erase(*name);
    (*store->asDictionary())["properties"] = Value(kept);
    // The file is written before `stored` is touched; a failed write answers kError, and the entry
    // keeps its properties too.
    if (!writeStore(*store).ok())
        return kError;
    // `stored` is the old properties plus the request. With options a and b and a request to
    // delete a, it holds a, b and the request key; both erasures are needed to leave b alone.
    stored.erase(kDeletePropertyKey);
    stored.erase(*name);
    return std::nullopt;
}

const bool kRegistered =
    addSource(Source{"boot-options", [] { return fileSignature(kBootOptionsPath); }, &entries}) &&
    (addWriteHook(&deleteOption), true);

} // namespace

std::optional<Value> bootOption(std::string_view name) {
    auto store = readStore();
    if (!store)
        return std::nullopt;
    // A null value reads as a missing option. The result is a copy, since the store it points into
    // ends with this call.
    const Value &v = (*store)["properties"][name];
    return v.isNull() ? std::nullopt : std::optional<Value>(v);
}

namespace control {

// Deleting from a store that does not exist still writes one with no options, which makes the
// entry appear.
Status setBootOption(std::string_view name, std::optional<Value> value) {
    Value store = readStore().value_or(Value::dictionary());
    Value::Dictionary kept = options(store);
    if (value)
        kept[std::string(name)] = *value;
    else
        kept.erase(std::string(name));
    (*store.asDictionary())["properties"] = Value(kept);
    return writeStore(store);
}

// Without a store this creates an empty one, so scripting a result also brings the entry into
// being.
Status scriptDeleteResult(KernReturn result) {
    Value store = readStore().value_or(Value::dictionary({{"properties", Value::dictionary()}}));
    (*store.asDictionary())["deleteResult"] = static_cast<int64_t>(result);
    return writeStore(store);
}

Status removeBootOptions() { return files::removeItem(kBootOptionsPath); }

} // namespace control

} // namespace registry
