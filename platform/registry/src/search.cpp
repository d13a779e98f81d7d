// The plane search in one pass over the tree, reading each entry's property in place under the
// tree's one properties lock. Entries that answer through their source or a read hook of their class
// are put aside in that pass and asked afterwards, outside the lock, keeping their place.
#include "testing_hooks.h"
#include "tree.h"

#include <algorithm>

namespace registry {

namespace {

// The entries of the pass by their position in the tree's depth-first order.
struct Pass {
    std::vector<size_t> accepted; // read in place and kept
    std::vector<size_t> deferred; // to be asked outside the lock
};

Pass readInPlace(const detail::Tree &tree, int plane, std::string_view key,
                 const std::function<bool(const platform::Value &)> &keep,
                 const std::vector<std::string> &hookedClasses) {
    // The entries of hooked classes, in tree order.
    std::vector<size_t> hooked;
    for (const std::string &cls : hookedClasses)
        if (auto it = tree.byClass.find(cls); it != tree.byClass.end())
            hooked.insert(hooked.end(), it->second.begin(), it->second.end());
    std::sort(hooked.begin(), hooked.end());
    const uint8_t planeBit = plane == 0 ? detail::kInServicePlane : detail::kInDeviceTreePlane;

    Pass pass;
    std::shared_lock lock(tree.propertiesMutex);
    const std::shared_ptr<const detail::Column> column = tree.column(key);
    const platform::Value *values = column->values.data();
    const uint8_t *has = column->has.data();
    const uint8_t *flags = tree.flags.data();
    const size_t count = tree.all.size();
    // Read failures are a test's; when none is set the pass need not ask for each entry.
    const bool failuresSet = detail::testingHooks().any.load(std::memory_order_relaxed);
    size_t nextHooked = 0;
    for (size_t i = 0; i < count; ++i) {
        const bool isHooked = nextHooked < hooked.size() && hooked[nextHooked] == i;
        nextHooked += isHooked;
        if (!(flags[i] & planeBit))
            continue;
        if ((flags[i] & detail::kLiveProperties) || isHooked) {
            pass.deferred.push_back(i);
            continue;
        }
        if (has[i] && (!failuresSet || !detail::propertyReadFails(*tree.all[i], key)) && keep(values[i]))
            pass.accepted.push_back(i);
    }
    return pass;
}

// A put-aside entry asked as the entry-by-entry walk asks it; its handle when kept, else 0.
Handle askAside(const std::shared_ptr<detail::Tree> &tree, detail::Entry *entry, std::string_view key,
                const std::function<bool(const platform::Value &)> &keep) {
    if (entry->liveProperties) {
        if (detail::propertyReadFails(*entry, key))
            return 0;
        auto live = entry->liveProperties();
        if (!live)
            return 0;
        auto it = live->find(key);
        return it != live->end() && keep(it->second) ? detail::handleForEntry(tree, entry) : 0;
    }
    Handle handle = detail::handleForEntry(tree, entry);
    auto value = entryProperty(handle, key);
    if (value && keep(*value))
        return handle;
    release(handle);
    return 0;
}

} // namespace

std::optional<size_t> searchPlane(std::string_view plane, std::string_view key,
                                  const std::function<bool(const platform::Value &)> &keep, Handle *out,
                                  size_t capacity) {
    int index = detail::planeIndex(plane);
    if (index < 0)
        return std::nullopt;
    auto tree = detail::currentTree();
    const Pass pass = readInPlace(*tree, index, key, keep, detail::scopedReadClasses());
    // The two lists merged back into tree order.
    size_t kept = 0;
    auto take = [&](Handle handle) {
        if (kept < capacity && out)
            out[kept] = handle;
        else
            release(handle);
        ++kept;
    };
    size_t a = 0, d = 0;
    while (a < pass.accepted.size() || d < pass.deferred.size()) {
        if (d == pass.deferred.size() || (a < pass.accepted.size() && pass.accepted[a] < pass.deferred[d])) {
            detail::Entry *entry = tree->all[pass.accepted[a++]];
            if (kept < capacity && out)
                out[kept] = detail::handleForEntry(tree, entry);
            ++kept;
        } else if (Handle handle = askAside(tree, tree->all[pass.deferred[d++]], key, keep)) {
            take(handle);
        }
    }
    return kept;
}

} // namespace registry
