// The registry's inner state: the entries of the current tree, the handle table and the hooks.
#pragma once

#include <registry/connection.h>
#include <registry/sources.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace registry::detail {

struct Tree;

struct Entry {
    uint64_t id = 0;
    std::string className;
    std::vector<std::string> superclasses;
    std::string name;
    bool planes[2] = {true, true}; // service, device tree
    Entry *parent = nullptr;
    std::vector<std::shared_ptr<Entry>> children;
    std::optional<std::vector<uint32_t>> connectionTypes;
    std::map<uint32_t, KernReturn> methods;
    std::function<std::optional<platform::Value::Dictionary>()> liveProperties;

    // Guards the properties of every entry of the tree: readers share it, a set takes it alone, so
    // a search reads the whole tree under one lock.
    std::shared_mutex *propertiesMutex = nullptr;
    // The tree's count of property sets (under the exclusive properties lock).
    uint64_t *propertiesVersion = nullptr;
    platform::Value::Dictionary properties;
    std::atomic<bool> terminated{false};

    bool conformsTo(std::string_view cls) const;
    bool inPlane(int plane) const { return planes[plane]; }
    EntryInfo info(Handle handle) const;
};

// One property of every entry, copied side by side in the tree's order so a search reads it without
// chasing each entry (`has` false where an entry stores none): current while the tree's properties
// version is the one it was made at.
struct Column {
    uint64_t version = 0;
    std::vector<platform::Value> values;
    std::vector<uint8_t> has;
};

inline constexpr uint8_t kInServicePlane = 1, kInDeviceTreePlane = 2, kLiveProperties = 4;

struct Tree {
    mutable std::shared_mutex propertiesMutex;
    uint64_t propertiesVersion = 0; // guarded by propertiesMutex
    uint64_t generation = 0;
    std::shared_ptr<Entry> root;
    std::vector<Entry *> all; // depth first, root excluded
    // Made with the tree: each entry's planes and whether its source answers its properties (the
    // k... bits, by position in `all`), and the positions of each class's entries.
    std::vector<uint8_t> flags;
    std::unordered_map<std::string, std::vector<size_t>> byClass;

    // The column of a property key, made by the first search for it since the last set; call with
    // propertiesMutex held (shared is enough).
    std::shared_ptr<const Column> column(std::string_view key) const;

private:
    mutable std::mutex columnsMutex;
    mutable std::map<std::string, std::shared_ptr<const Column>, std::less<>> columns;
};

// -1 for an unknown plane name.
int planeIndex(std::string_view plane);

// The tree, built again first when a source's signature changed.
std::shared_ptr<Tree> currentTree();
// The tree as it is, without looking at the sources.
std::shared_ptr<Tree> lastTree();
uint64_t generation();
void rebuild();

// ---- handles ----
struct Object {
    virtual ~Object() = default;
};
struct EntryObject : Object {
    std::shared_ptr<Entry> entry;
    std::shared_ptr<Tree> tree; // keeps the entry's parents alive
};
Handle addHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> object(Handle handle);
template <typename T> std::shared_ptr<T> objectAs(Handle handle) {
    return std::dynamic_pointer_cast<T>(object(handle));
}
Handle handleForEntry(const std::shared_ptr<Tree> &tree, Entry *entry);
std::shared_ptr<Entry> entryFor(Handle handle);

// ---- hooks ----
// The classes whose entries scoped read hooks answer for (empty when there is none).
std::vector<std::string> scopedReadClasses();
std::optional<platform::Value> runReadHooks(const EntryInfo &info, std::string_view key, bool &missing);
std::optional<KernReturn> runWriteHooks(const EntryInfo &info, const platform::Value::Dictionary &set,
                                        platform::Value::Dictionary &stored);
std::optional<KernReturn> runMethodHooks(const EntryInfo &info, uint32_t selector,
                                         const std::vector<uint64_t> &inputs, std::vector<uint64_t> &outputs);

// ---- notifications ----
void notifyInterest(const Entry *entry, uint32_t messageType);

} // namespace registry::detail
