// The sources and the tree built from them, again whenever a source's signature changes.
#include "tree.h"

#include <foundation/device_root.h>
#include <foundation/log.h>

#include <algorithm>
#include <sys/stat.h>

namespace registry {

namespace detail {
namespace {

// Keeps the list of sources and the one current tree made from their entries. currentTree compares
// each source's signature with the one recorded at the last build and builds again on a
// difference, while lastTree skips that comparison. The list, the signatures and the tree change
// under the one mutex, which stays held while a source's callbacks run, so those must not call
// back into these functions. A replaced tree has its entries marked terminated and lives on only
// while somebody holds it.
struct Sources {
    std::mutex mutex;
    std::vector<Source> sources;
    std::vector<uint64_t> signatures;
    std::shared_ptr<Tree> tree;
    std::atomic<uint64_t> generation{0};
    uint64_t nextID = 0x100000100;
};

// Allocated once and never destroyed, so calls made while the program's statics are torn down
// still find it.
Sources &sources() {
    static Sources *s = new Sources;
    return *s;
}

void addEntry(Tree &tree, Entry *parent, const EntrySpec &spec, uint64_t &nextID) {
    auto entry = std::make_shared<Entry>();
    entry->id = nextID++;
    entry->className = spec.className;
    entry->superclasses = spec.superclasses;
    entry->name = spec.name;
    // An entry is in a plane only when its parent is too: below a parent kept out of the device
    // tree, a child that asks for that plane still gets false.
    entry->planes[0] = parent->planes[0] && spec.inServicePlane;
    entry->planes[1] = parent->planes[1] && spec.inDeviceTreePlane;
    entry->parent = parent;
    entry->propertiesMutex = &tree.propertiesMutex;
    entry->propertiesVersion = &tree.propertiesVersion;
    entry->properties = spec.properties;
    entry->liveProperties = spec.liveProperties;
    entry->connectionTypes = spec.connectionTypes;
    entry->methods = spec.methods;
    // The size before the push below is the position this entry is about to get. `flags`,
    // `byClass` and `all` must stay in step, and the parent goes in before its children, so each
    // class's positions ascend.
    tree.byClass[entry->className].push_back(tree.all.size());
    tree.flags.push_back(static_cast<uint8_t>((entry->planes[0] ? kInServicePlane : 0) |
                                              (entry->planes[1] ? kInDeviceTreePlane : 0) |
                                              (entry->liveProperties ? kLiveProperties : 0)));
    tree.all.push_back(entry.get());
    Entry *raw = entry.get();
    parent->children.push_back(std::move(entry));
    for (const EntrySpec &child : spec.children)
        addEntry(tree, raw, child, nextID);
}

void terminate(Tree &tree) {
    for (Entry *entry : tree.all) {
        entry->terminated = true;
        notifyInterest(entry, kMessageServiceTerminated);
    }
}

// Under the sources' lock.
void build(Sources &s) {
    auto tree = std::make_shared<Tree>();
    tree->root = std::make_shared<Entry>();
    tree->root->id = 0x100000000;
    tree->root->className = "IORegistryEntry";
    tree->root->name = "Root";
    tree->root->propertiesMutex = &tree->propertiesMutex;
    tree->root->propertiesVersion = &tree->propertiesVersion;
    s.signatures.clear();
    for (const Source &source : s.sources) {
        // Taken before the entries are read: a change in between leaves the older signature on
        // record, so the next look builds again. A source without a signature counts as 0 and
        // never causes a build by itself.
        s.signatures.push_back(source.signature ? source.signature() : 0);
        if (!source.entries)
            continue;
        for (const EntrySpec &spec : source.entries())
            addEntry(*tree, tree->root.get(), spec, s.nextID);
    }
    // Plane searches go by "name"; its column is made with the tree, so even the first one reads it.
    {
        std::shared_lock lock(tree->propertiesMutex);
        (void)tree->column("name");
    }
    tree->generation = ++s.generation;
    std::shared_ptr<Tree> old = std::exchange(s.tree, tree);
    if (old)
        terminate(*old);
}

// addSource empties the signatures, so the sizes differ and the tree is built again even when a
// source was only replaced.
bool changed(const Sources &s) {
    if (!s.tree || s.signatures.size() != s.sources.size())
        return true;
    for (size_t i = 0; i < s.sources.size(); ++i) {
        if ((s.sources[i].signature ? s.sources[i].signature() : 0) != s.signatures[i])
            return true;
    }
    return false;
}

} // namespace

int planeIndex(std::string_view plane) {
    if (plane == kServicePlane)
        return 0;
    if (plane == kDeviceTreePlane)
        return 1;
    return -1;
}

std::shared_ptr<const Column> Tree::column(std::string_view key) const {
    {
        std::lock_guard lock(columnsMutex);
        auto it = columns.find(key);
        // A column made at version 3 no longer matches once a set has moved the tree to version 4.
        if (it != columns.end() && it->second->version == propertiesVersion)
            return it->second;
    }
    // Filled without the columns' mutex, so two searches may make the same column at once. Both
    // are right, since the properties lock they hold keeps the version still, and the later one
    // stays.
    auto made = std::make_shared<Column>();
    made->version = propertiesVersion;
    made->values.resize(all.size());
    made->has.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        auto it = all[i]->properties.find(key);
        if (it != all[i]->properties.end()) {
            made->values[i] = it->second;
            made->has[i] = 1;
        }
    }
    std::lock_guard lock(columnsMutex);
    columns.insert_or_assign(std::string(key), made);
    return made;
}

std::shared_ptr<Tree> currentTree() {
    Sources &s = sources();
    std::lock_guard lock(s.mutex);
    if (changed(s))
        build(s);
    return s.tree;
}

std::shared_ptr<Tree> lastTree() {
    Sources &s = sources();
    std::lock_guard lock(s.mutex);
    if (!s.tree)
        build(s);
    return s.tree;
}

uint64_t generation() { return sources().generation.load(); }

void rebuild() {
    Sources &s = sources();
    std::lock_guard lock(s.mutex);
    build(s);
}

bool Entry::conformsTo(std::string_view cls) const {
    return className == cls || std::find(superclasses.begin(), superclasses.end(), cls) != superclasses.end();
}

EntryInfo Entry::info(Handle handle) const { return EntryInfo{handle, className, superclasses, name}; }

} // namespace detail

bool EntryInfo::conformsTo(std::string_view cls) const {
    return className == cls || std::find(superclasses.begin(), superclasses.end(), cls) != superclasses.end();
}

bool addSource(Source source) {
    detail::Sources &s = detail::sources();
    std::lock_guard lock(s.mutex);
    auto same = std::find_if(s.sources.begin(), s.sources.end(),
                             [&](const Source &existing) { return existing.name == source.name; });
    // A source of the same name is replaced where it stands, so the order of the tree's top
    // entries holds.
    if (same != s.sources.end())
        *same = std::move(source);
    else
        s.sources.push_back(std::move(source));
    s.signatures.clear(); // the next look builds the tree again
    return true;
}

void reload() { detail::rebuild(); }

uint64_t fileSignature(std::string_view devicePath) {
    auto host = platform::device::hostPath(devicePath);
    if (!host)
        return 0;
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0)
        return 0;
    uint64_t sig = static_cast<uint64_t>(st.st_size) * 1000003u;
    // The nanoseconds tell apart two writes within one second, and the inode below tells apart a
    // file swapped for another of equal size and time. The unsigned arithmetic may wrap, which is
    // well defined.
    sig ^= static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000007u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    sig ^= static_cast<uint64_t>(st.st_ino) << 20;
    return sig | 1; // never 0 for a file that is there
}

} // namespace registry
