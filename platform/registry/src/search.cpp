// The plane search in one pass over the tree, reading each entry's property in place under the
// tree's one properties lock.
#include "testing_hooks.h"
#include "tree.h"

namespace registry {

std::optional<size_t> searchPlane(std::string_view plane, std::string_view key,
                                  const std::function<bool(const platform::Value &)> &keep, Handle *out,
                                  size_t capacity) {
    int index = detail::planeIndex(plane);
    if (index < 0)
        return std::nullopt;
    auto tree = detail::currentTree();
    std::vector<detail::Entry *> accepted;
    {
        std::shared_lock lock(tree->propertiesMutex);
        for (detail::Entry *entry : tree->all) {
            if (!entry->inPlane(index) || entry->liveProperties || detail::propertyReadFails(*entry, key))
                continue;
            auto it = entry->properties.find(key);
            if (it != entry->properties.end() && keep(it->second))
                accepted.push_back(entry);
        }
    }
    // Live entries ask their source, which is not to be asked under the lock; they keep their place.
    size_t kept = 0, next = 0;
    for (detail::Entry *entry : tree->all) {
        bool taken = false;
        if (next < accepted.size() && accepted[next] == entry) {
            taken = true;
            ++next;
        } else if (entry->liveProperties && entry->inPlane(index) &&
                   !detail::propertyReadFails(*entry, key)) {
            if (auto live = entry->liveProperties()) {
                auto it = live->find(key);
                taken = it != live->end() && keep(it->second);
            }
        }
        if (!taken)
            continue;
        if (kept < capacity && out)
            out[kept] = detail::handleForEntry(tree, entry);
        ++kept;
    }
    return kept;
}

} // namespace registry
