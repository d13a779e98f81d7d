// The registry's inner state: the entries of the current tree, the handle table and the hooks.
#pragma once

#include <registry/connection.h>
#include <registry/sources.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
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
    platform::Value::Dictionary properties;
    std::atomic<bool> terminated{false};

    bool conformsTo(std::string_view cls) const;
    bool inPlane(int plane) const { return planes[plane]; }
    EntryInfo info(Handle handle) const;
};

struct Tree {
    mutable std::shared_mutex propertiesMutex;
    uint64_t generation = 0;
    std::shared_ptr<Entry> root;
    std::vector<Entry *> all; // depth first, root excluded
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
std::optional<platform::Value> runReadHooks(const EntryInfo &info, std::string_view key, bool &missing);
std::optional<KernReturn> runWriteHooks(const EntryInfo &info, const platform::Value::Dictionary &set,
                                        platform::Value::Dictionary &stored);
std::optional<KernReturn> runMethodHooks(const EntryInfo &info, uint32_t selector,
                                         const std::vector<uint64_t> &inputs, std::vector<uint64_t> &outputs);

// ---- notifications ----
void notifyInterest(const Entry *entry, uint32_t messageType);

} // namespace registry::detail
