// Driver connections: opened on an entry that declares the connection type, scalar methods answered
// by the method hooks or the entry's table.
#include "tree.h"

namespace registry {

namespace {

// The shared pointer keeps the entry alive after the tree is rebuilt, so a later call can still
// see that it was terminated.
struct ConnectionObject : detail::Object {
    std::shared_ptr<detail::Entry> entry;
    Handle service = 0;
    uint32_t type = 0;
};

} // namespace

// `connection` is 0 on every failure. An entry that declares no types and one that lacks the
// requested type both answer kUnsupported.
KernReturn serviceOpen(Handle service, uint32_t type, Handle &connection) {
    connection = 0;
    auto entry = detail::entryFor(service);
    if (!entry)
        return kNoService;
    if (!entry->connectionTypes)
        return kUnsupported;
    bool offered = false;
    for (uint32_t t : *entry->connectionTypes)
        offered = offered || t == type;
    if (!offered)
        return kUnsupported;
    auto object = std::make_shared<ConnectionObject>();
    object->entry = entry;
    object->service = service;
    object->type = type;
    connection = detail::addHandle(std::move(object));
    return kSuccess;
}

KernReturn serviceClose(Handle connection) {
    // Checks the kind first, because release() takes handles of every kind and would otherwise
    // drop, say, an entry's handle.
    if (!detail::objectAs<ConnectionObject>(connection))
        return kBadArgument;
    return release(connection);
}

KernReturn callScalarMethod(Handle connection, uint32_t selector, const std::vector<uint64_t> &inputs,
                            std::vector<uint64_t> &outputs) {
    auto object = detail::objectAs<ConnectionObject>(connection);
    if (!object)
        return kBadArgument;
    // Comes before the hooks, so they are not asked about an entry that is gone.
    if (object->entry->terminated)
        return kNotOpen;
    // A hook's answer wins over the table. The table holds return codes alone, so only a hook can
    // fill `outputs`.
    if (auto answer = detail::runMethodHooks(object->entry->info(object->service), selector, inputs, outputs))
        return *answer;
    auto it = object->entry->methods.find(selector);
    return it == object->entry->methods.end() ? kUnsupported : it->second;
}

} // namespace registry
