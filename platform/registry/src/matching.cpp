// Class, name and property matching over the service plane, and entries by path.
#include "tree.h"

namespace registry {

using platform::Value;

namespace {

// Finds entries by a matching dictionary or by a path and hands them out as handles. matches()
// judges one entry, first by plane and class and then by its properties, and the two matching
// functions apply it along the tree's list of entries. entryFromPath() goes down the tree one name
// at a time, and entryPath() climbs from an entry to the root to write the same form. Each search
// stays on the one tree it got at its start, and the handles it returns keep that tree alive.
bool nameMatches(const detail::Entry &entry, const platform::Value::Dictionary &props, const Value &match) {
    // A name fits if it is the entry's own or is among those in "compatible", which may be one
    // text, NUL-separated data or an array of texts.
    auto matchesName = [&](std::string_view name) {
        if (entry.name == name)
            return true;
        auto compatible = props.find("compatible");
        if (compatible == props.end())
            return false;
        if (const std::string *text = compatible->second.asText())
            return *text == name;
        if (const platform::Data *data = compatible->second.asData()) {
            // NUL-separated names, as a device tree stores them.
            std::string_view all(reinterpret_cast<const char *>(data->data()), data->size());
            size_t at = 0;
            // For the seven bytes "abc\0de\0" this compares bytes 0 to 2, moves to 4, compares
            // "de" and stops at 7. A last name without a closing NUL is compared too.
            while (at < all.size()) {
                size_t end = all.find('\0', at);
                if (end == std::string_view::npos)
                    end = all.size();
                if (all.substr(at, end - at) == name)
                    return true;
                at = end + 1;
            }
            return false;
        }
        if (const Value::Array *items = compatible->second.asArray()) {
            for (const Value &item : *items) {
                if (item.asText() && *item.asText() == name)
                    return true;
            }
        }
        return false;
    };
    if (const std::string *text = match.asText())
        return matchesName(*text);
    if (const Value::Array *names = match.asArray()) {
        for (const Value &name : *names) {
            if (name.asText() && matchesName(*name.asText()))
                return true;
        }
        return false;
    }
    if (const Value::Dictionary *names = match.asDictionary()) {
        // Only the keys count as names here, and one that fits is enough.
        for (const auto &[name, wanted] : *names) {
            (void)wanted;
            if (matchesName(name))
                return true;
        }
        return false;
    }
    return false;
}

// Returns a copy, so that the comparisons run without the entry's lock. Live properties that
// cannot be had count as an empty set.
Value::Dictionary propertiesOf(const detail::Entry &entry) {
    if (entry.liveProperties) {
        if (auto live = entry.liveProperties())
            return *live;
        return {};
    }
    std::shared_lock lock(*entry.propertiesMutex);
    return entry.properties;
}

bool matches(const detail::Entry &entry, const Value::Dictionary &matching) {
    if (!entry.inPlane(0))
        return false;
    // The class is checked in a first pass because it needs no properties; an entry of the wrong
    // class is turned down before its dictionary is copied.
    bool needProperties = false;
    for (const auto &[key, value] : matching) {
        if (key == kProviderClassKey) {
            const std::string *cls = value.asText();
            if (!cls || !entry.conformsTo(*cls))
                return false;
        } else {
            needProperties = true;
        }
    }
    // An empty matching dictionary ends here, so it fits every entry in plane 0.
    if (!needProperties)
        return true;
    Value::Dictionary props = propertiesOf(entry);
    for (const auto &[key, value] : matching) {
        if (key == kProviderClassKey)
            continue;
        if (key == kNameMatchKey) {
            if (!nameMatches(entry, props, value))
                return false;
        } else if (key == kPropertyMatchKey) {
            const Value::Dictionary *wanted = value.asDictionary();
            if (!wanted)
                return false;
            // Each wanted property must be present and equal. Further properties of the entry do
            // not matter, and an empty set of wanted ones passes.
            for (const auto &[name, expected] : *wanted) {
                auto it = props.find(name);
                if (it == props.end() || it->second != expected)
                    return false;
            }
        } else {
            // A key without a special meaning names a property itself: {"port": 2} asks for an
            // entry whose "port" equals 2.
            auto it = props.find(key);
            if (it == props.end() || it->second != value)
                return false;
        }
    }
    return true;
}

} // namespace

Value::Dictionary serviceMatching(std::string_view className) {
    Value::Dictionary matching;
    matching.emplace(kProviderClassKey, Value(className));
    return matching;
}

Value::Dictionary nameMatching(std::string_view name) {
    Value::Dictionary matching;
    matching.emplace(kNameMatchKey, Value(name));
    return matching;
}

std::vector<Handle> matchingServices(const Value::Dictionary &matching) {
    auto tree = detail::currentTree();
    std::vector<Handle> found;
    for (detail::Entry *entry : tree->all) {
        // Handles come in the order of the tree's list, each with a reference of its own for the
        // caller to release.
        if (matches(*entry, matching))
            found.push_back(detail::handleForEntry(tree, entry));
    }
    return found;
}

Handle matchingService(const Value::Dictionary &matching) {
    auto tree = detail::currentTree();
    for (detail::Entry *entry : tree->all) {
        if (matches(*entry, matching))
            return detail::handleForEntry(tree, entry);
    }
    return 0;
}

Handle rootEntry() {
    auto tree = detail::currentTree();
    return detail::handleForEntry(tree, tree->root.get());
}

Handle entryFromPath(std::string_view path) {
    int plane = 0;
    // Text before the first colon is taken as the plane, and without a colon plane 0 is used. A
    // path with a colon inside a name therefore needs its plane written out.
    if (size_t colon = path.find(':'); colon != std::string_view::npos) {
        plane = detail::planeIndex(path.substr(0, colon));
        if (plane < 0)
            return 0;
        path.remove_prefix(colon + 1);
    }
    auto tree = detail::currentTree();
    detail::Entry *at = tree->root.get();
    size_t pos = 0;
    while (pos < path.size()) {
        // Runs of slashes count as one and a trailing slash is ignored, so "//a/" means "/a". Both
        // "" and "/" lead to the root.
        while (pos < path.size() && path[pos] == '/')
            ++pos;
        if (pos >= path.size())
            break;
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(pos, end - pos);
        detail::Entry *next = nullptr;
        // The first child with the name wins, and the search does not come back to try a later
        // sibling of the same name.
        for (const auto &child : at->children) {
            if (child->inPlane(plane) && child->name == component) {
                next = child.get();
                break;
            }
        }
        if (!next)
            return 0;
        at = next;
        pos = end;
    }
    return detail::handleForEntry(tree, at);
}

std::string entryName(Handle handle) {
    auto entry = detail::entryFor(handle);
    return entry ? entry->name : std::string();
}

std::string entryClass(Handle handle) {
    auto entry = detail::entryFor(handle);
    return entry ? entry->className : std::string();
}

bool conformsTo(Handle handle, std::string_view className) {
    auto entry = detail::entryFor(handle);
    return entry && entry->conformsTo(className);
}

uint64_t entryID(Handle handle) {
    auto entry = detail::entryFor(handle);
    return entry ? entry->id : 0;
}

std::string entryPath(Handle handle, std::string_view plane) {
    int index = detail::planeIndex(plane);
    auto entry = detail::entryFor(handle);
    if (!entry || index < 0 || !entry->inPlane(index))
        return {};
    std::vector<const detail::Entry *> chain;
    // The climb stops at the entry without a parent, so the root's name is not part of the path.
    // For "b" under "a" under the root the chain is b, a; read backwards it gives "/a/b" after the
    // plane and colon. The root alone gives just "/" there.
    for (const detail::Entry *at = entry.get(); at && at->parent; at = at->parent)
        chain.push_back(at);
    std::string path = std::string(plane) + ":";
    if (chain.empty())
        return path + "/";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += "/" + (*it)->name;
    return path;
}

} // namespace registry
