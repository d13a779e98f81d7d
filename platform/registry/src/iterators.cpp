// Iterators over a plane: the entries to visit are listed when the iterator starts (again on reset),
// and the iterator turns invalid once the tree was built again.
#include "tree.h"

namespace registry {

namespace {

// Walks the registry tree and hands its entries out as handles. Creating an iterator settles the
// plane and the starting entry, and start() then lists raw entry pointers, which stay good because
// the iterator shares ownership of their tree. Each step compares that tree's generation with the
// current one. A reset moves the iterator to the current tree and finds the starting entry again
// by its id.
struct IteratorObject : detail::Object {
    std::mutex mutex;
    std::shared_ptr<detail::Tree> tree;
    uint64_t startID = 0;
    int plane = 0;
    bool recursive = false;
    std::vector<detail::Entry *> order;
    size_t next = 0;
};

// Parents come before their children, and the starting entry itself is not listed. An entry
// outside the plane is skipped with everything below it, even descendants that are in the plane.
void collect(detail::Entry *entry, int plane, bool recursive, std::vector<detail::Entry *> &out) {
    for (const auto &child : entry->children) {
        if (!child->inPlane(plane))
            continue;
        out.push_back(child.get());
        if (recursive)
            collect(child.get(), plane, true, out);
    }
}

detail::Entry *findByID(const detail::Tree &tree, uint64_t id) {
    if (tree.root->id == id)
        return tree.root.get();
    for (detail::Entry *entry : tree.all) {
        if (entry->id == id)
            return entry;
    }
    return nullptr;
}

// Under the iterator's lock.
void start(IteratorObject &it, std::shared_ptr<detail::Tree> tree, detail::Entry *from) {
    it.tree = std::move(tree);
    it.order.clear();
    it.next = 0;
    // A reset whose starting entry is gone passes null, which leaves a valid iterator with nothing
    // to visit.
    if (from)
        collect(from, it.plane, it.recursive, it.order);
}

} // namespace

KernReturn createIterator(Handle entry, std::string_view plane, IterationOptions options, Handle &iterator) {
    iterator = 0;
    int index = detail::planeIndex(plane);
    auto from = detail::objectAs<detail::EntryObject>(entry);
    if (index < 0 || !from)
        return kBadArgument;
    auto it = std::make_shared<IteratorObject>();
    it->plane = index;
    it->recursive = options == IterationOptions::Recursive;
    it->startID = from->entry->id;
    // The list comes from the handle's own tree, so an entry of an older tree gives an iterator
    // that is invalid until it is reset.
    start(*it, from->tree, from->entry.get());
    iterator = detail::addHandle(it);
    return kSuccess;
}

KernReturn createPlaneIterator(std::string_view plane, Handle &iterator) {
    iterator = 0;
    int index = detail::planeIndex(plane);
    if (index < 0)
        return kBadArgument;
    auto tree = detail::currentTree();
    auto it = std::make_shared<IteratorObject>();
    it->plane = index;
    it->recursive = true;
    it->startID = tree->root->id;
    start(*it, tree, tree->root.get());
    iterator = detail::addHandle(it);
    return kSuccess;
}

Handle iteratorNext(Handle iterator) {
    auto it = detail::objectAs<IteratorObject>(iterator);
    if (!it)
        return 0;
    std::lock_guard lock(it->mutex);
    // Both the end of the list and a rebuilt tree give 0; iteratorIsValid() tells the two apart.
    if (it->tree->generation != detail::generation() || it->next >= it->order.size())
        return 0;
    // Each step makes a new handle with one reference, which the caller has to release.
    return detail::handleForEntry(it->tree, it->order[it->next++]);
}

bool iteratorIsValid(Handle iterator) {
    auto it = detail::objectAs<IteratorObject>(iterator);
    if (!it)
        return false;
    std::lock_guard lock(it->mutex);
    return it->tree->generation == detail::generation();
}

void iteratorReset(Handle iterator) {
    auto it = detail::objectAs<IteratorObject>(iterator);
    if (!it)
        return;
    auto tree = detail::currentTree();
    std::lock_guard lock(it->mutex);
    start(*it, tree, findByID(*tree, it->startID));
}

} // namespace registry
