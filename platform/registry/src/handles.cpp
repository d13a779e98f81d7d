// The handle table: numbers from 1 up, each with its object and a count of references the callers
// hold.
#include "tree.h"

#include <unordered_map>

namespace registry {

namespace detail {
namespace {

// Hands out integers that stand for shared objects and keeps each object alive while its count is
// above zero. One mutex guards the slots, the free numbers and the open count. addHandle() starts
// a slot at one reference, and the release() that brings the count to zero empties the slot and
// puts its number up for reuse. Lookups return a shared pointer, so an object already found stays
// usable after its handle is released elsewhere.
struct Slot {
    std::shared_ptr<Object> object;
    uint32_t references = 0;
};

struct Handles {
    std::mutex mutex;
    std::vector<Slot> slots{1}; // slot 0 is never used
    std::vector<Handle> free;
    size_t open = 0;
};

Handles &handles() {
    // Never deleted, so destructors that run at process exit can still release handles.
    static Handles *h = new Handles;
    return *h;
}

} // namespace

Handle addHandle(std::shared_ptr<Object> object) {
    Handles &h = handles();
    std::lock_guard lock(h.mutex);
    Handle handle;
    // The number freed last is reused first: after 3 and then 5 are released, the next handle is
    // 5. A stale handle may therefore name a newer object.
    if (!h.free.empty()) {
        handle = h.free.back();
        h.free.pop_back();
    } else {
        handle = static_cast<Handle>(h.slots.size());
        h.slots.emplace_back();
    }
    h.slots[handle] = Slot{std::move(object), 1};
    ++h.open;
    return handle;
}

std::shared_ptr<Object> object(Handle handle) {
    Handles &h = handles();
    std::lock_guard lock(h.mutex);
    if (handle == 0 || handle >= h.slots.size())
        return nullptr;
    return h.slots[handle].object;
}

Handle handleForEntry(const std::shared_ptr<Tree> &tree, Entry *entry) {
    if (!entry)
        return 0;
    auto object = std::make_shared<EntryObject>();
    // Entries live as long as their tree; the aliasing pointer shares the tree's ownership.
    object->entry = std::shared_ptr<Entry>(tree, entry);
    object->tree = tree;
    return addHandle(std::move(object));
}

std::shared_ptr<Entry> entryFor(Handle handle) {
    auto entry = objectAs<EntryObject>(handle);
    return entry ? entry->entry : nullptr;
}

} // namespace detail

void retain(Handle handle) {
    detail::Handles &h = detail::handles();
    std::lock_guard lock(h.mutex);
    if (handle != 0 && handle < h.slots.size() && h.slots[handle].object)
        ++h.slots[handle].references;
}

KernReturn release(Handle handle) {
    // Declared before the lock, so it is destroyed after the unlock. An object's destructor may
    // call release() itself, as a notification's does, and would otherwise wait for ever on this
    // mutex.
    std::shared_ptr<detail::Object> last; // destroyed outside the lock
    detail::Handles &h = detail::handles();
    std::lock_guard lock(h.mutex);
    if (handle == 0 || handle >= h.slots.size() || !h.slots[handle].object)
        return kBadArgument;
    detail::Slot &slot = h.slots[handle];
    if (--slot.references == 0) {
        last = std::move(slot.object);
        h.free.push_back(handle);
        --h.open;
    }
    return kSuccess;
}

bool isValidHandle(Handle handle) { return detail::object(handle) != nullptr; }

size_t openHandleCount() {
    detail::Handles &h = detail::handles();
    std::lock_guard lock(h.mutex);
    return h.open;
}

} // namespace registry
