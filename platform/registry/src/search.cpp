// The plane search in one pass over the tree, reading each entry's property in place.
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
    size_t kept = 0;
    for (detail::Entry *entry : tree->all) {
        if (!entry->inPlane(index) || detail::propertyReadFails(*entry, key))
            continue;
        bool accepted = false;
        if (entry->liveProperties) {
            if (auto live = entry->liveProperties()) {
                auto it = live->find(key);
                accepted = it != live->end() && keep(it->second);
            }
        } else {
            std::lock_guard lock(entry->mutex);
            auto it = entry->properties.find(key);
            accepted = it != entry->properties.end() && keep(it->second);
        }
        if (!accepted)
            continue;
        if (kept < capacity && out)
            out[kept] = detail::handleForEntry(tree, entry);
        ++kept;
    }
    return kept;
}

} // namespace registry
