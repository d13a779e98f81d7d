// Where the registry's entries come from, and the hooks that stand in front of property reads, writes
// and connection methods. Each source lives in its own file and registers itself once per process
// (`inline const bool registered = registry::addSource(...)` at namespace scope of that file); a hook
// the same way, or from a test through registry_testing.
//
// A source answers a signature (cheap; any change of it rebuilds the tree) and its entries. Entries
// of all sources hang under the one root, in the order the sources were added, each source's own in
// its order. The file source reads every "/etc/registry/*.plist" (sorted by name), each a dictionary
// {"entries": [entry...]} with entry = {"class": text, "classes": [text...] (what it derives from),
// "name": text, "planes": ["IOService", "IODeviceTree"] (default both), "properties": {...},
// "connection": {"types": [0], "methods": {"<selector>": return code}}, "children": [entry...]}.
#pragma once

#include <registry/registry.h>

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace registry {

struct EntrySpec {
    std::string className;
    std::vector<std::string> superclasses;
    std::string name;
    bool inServicePlane = true;
    bool inDeviceTreePlane = true;
    platform::Value::Dictionary properties;
    // Read on every property read instead of `properties` when set (a live entry such as the power
    // source); none answers the static properties.
    std::function<std::optional<platform::Value::Dictionary>()> liveProperties;
    // The connection types it opens and its scalar methods' answers; none: it opens nothing.
    std::optional<std::vector<uint32_t>> connectionTypes;
    std::map<uint32_t, KernReturn> methods;
    std::vector<EntrySpec> children;
};

// Reads one entry of a source file (the form above); a malformed entry gives an error.
platform::Result<EntrySpec> entryFromValue(const platform::Value &value);

struct Source {
    std::string name;
    std::function<uint64_t()> signature;
    std::function<std::vector<EntrySpec>()> entries;
};
// Answers true (for the namespace-scope registration); a second source of the same name replaces it.
bool addSource(Source source);

// What a hook sees of an entry.
struct EntryInfo {
    Handle handle = 0; // the caller's handle (not to be released by the hook)
    std::string className;
    std::vector<std::string> superclasses;
    std::string name;
    bool conformsTo(std::string_view cls) const;
};

// A read hook answers a property instead of the entry (nullopt: not its property, the next hook or
// the entry answers). `missing` set to true makes the property missing.
using ReadHook =
    std::function<std::optional<platform::Value>(const EntryInfo &, std::string_view key, bool &missing)>;
// A write hook sees the properties being set and the entry's properties with them merged in
// (`stored`, kept once every hook went on); it may change `stored` (a reply) or answer a failure
// instead, which stores nothing (nullopt or kSuccess: go on).
using WriteHook = std::function<std::optional<KernReturn>(
    const EntryInfo &, const platform::Value::Dictionary &set, platform::Value::Dictionary &stored)>;
// A method hook answers a scalar method instead of the entry's table (nullopt: go on).
using MethodHook = std::function<std::optional<KernReturn>(const EntryInfo &, uint32_t selector,
                                                           const std::vector<uint64_t> &inputs,
                                                           std::vector<uint64_t> &outputs)>;

// Hooks run in the order added; each answers an id for removeHook.
uint64_t addReadHook(ReadHook hook);
// A read hook for the entries of one class alone (never asked about others), so searches read every
// other entry in place.
uint64_t addReadHook(ReadHook hook, std::string className);
uint64_t addWriteHook(WriteHook hook);
uint64_t addMethodHook(MethodHook hook);
void removeHook(uint64_t id);

// The signature of a device file (its size and modification time; 0 when missing), for sources that
// read one.
uint64_t fileSignature(std::string_view devicePath);

} // namespace registry
