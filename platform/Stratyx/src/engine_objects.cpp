// The identity map, loading and the setters of the context engine.
#include "context_engine.h"

#include "attribute_values.h"
#include "invalid_argument.h"
#include "object_id_core.h"

#include <Stratyx/errors.h>

#include <algorithm>
#include <cassert>

namespace Stratyx::detail {

// Keeps at most one live object per identity in a context, fills it from the store on first use,
// and applies setters so that both sides of a relationship agree. registered_ points weakly at
// objects with a row, held_ owns those with unsaved changes, and inserted objects are found
// through the core of their temporary identifier. Getters pass through ensureLoaded() or
// ensureMembers(); setters note a change, alter the slot, call track() and finish with flush().
// attach() must come before the first object, as it sizes the tables indexed by entity.
IdentityKey keyOf(const ManagedObjectID &id) {
    int64_t row = id.row();
    return row ? IdentityKey{row, nullptr} : IdentityKey{0, id.core().get()};
}

// Objects can outlive the engine through references held elsewhere, so their engine pointer is
// cleared. The held ones need a pass of their own because inserted objects are in no map.
ContextEngine::~ContextEngine() {
    for (const auto &object : held_) {
        forgetInserted(*object);
        state(*object).engine = nullptr;
    }
    letGoOfAll();
    for (auto &entity : registered_)
        entity.forEach([](const IdentityKey &, const std::weak_ptr<ManagedObject> &weak) {
            if (auto object = weak.lock())
                state(*object).engine = nullptr;
        });
}

void ContextEngine::attach(std::shared_ptr<PersistentStoreCoordinator> coordinator) {
    coordinator_ = std::move(coordinator);
    registered_.assign(coordinator_ ? coordinator_->managedObjectModel().entities().size() : 0, {});
    // Has to run before letGoOfAll(), which empties the list that leads to the inserted objects.
    for (const auto &object : held_)
        forgetInserted(*object);
    letGoOfAll();
    // Sized for all entities even if none has dependent keys, so the later lookups by entity index
    // stay in range.
    reverseDependents_.assign(registered_.size(), {});
    dependentKeys_.assign(registered_.size(), nullptr);
    if (!coordinator_)
        return;
    const ManagedObjectModel &model = coordinator_->managedObjectModel();
    for (size_t e = 0; e < model.entities().size(); ++e) {
        // Holds, for each dependent key, the object's own keys that affect it. Only the part
        // before the dot counts: "department.name" is entered as "department", and a path without
        // a dot is entered whole.
        std::map<std::string, std::vector<std::string>> affecting;
        for (const auto &[key, paths] : model.entities()[e].dependentKeys())
            for (const auto &path : paths)
                affecting[key].push_back(path.substr(0, path.find('.')));
        if (!affecting.empty())
            dependentKeys_[e] = platform::Observable::dependentKeyTable(affecting);
    }
    // Records the way back from a destination to the objects that depend on it. If Employee's
    // "label" depends on "department.name" and the inverse is "employees", Department gets the
    // entry name, index of employees, label; noteChange() uses it when a department's name
    // changes.
    for (const auto &entity : model.entities())
        for (const auto &[dependent, paths] : entity.dependentKeys())
            for (const auto &path : paths) {
                size_t dot = path.find('.');
                const RelationshipDescription *r =
                    dot == std::string::npos ? nullptr : entity.relationship(path.substr(0, dot));
                // A path without a dot stays within the object, and without an inverse the
                // destination has no way back to its owners.
                if (!r || r->toMany || r->inverseName.empty())
                    continue;
                // The index is used directly, so the destination entity has to exist in the model.
                int destination = model.entityIndex(r->destinationEntity);
                int inverse =
                    model.entities()[static_cast<size_t>(destination)].relationshipIndex(r->inverseName);
                reverseDependents_[static_cast<size_t>(destination)].push_back(
                    {path.substr(dot + 1), inverse, dependent});
            }
}

// schema() needs a coordinator, whereas store() answers null without one; callers that may run
// detached test store() first.
const Schema &ContextEngine::schema() const { return coordinator_->schema(); }
SqliteStore *ContextEngine::store() const { return coordinator_ ? coordinator_->store() : nullptr; }

platform::Status ContextEngine::storeReady() const {
    if (!store())
        return platform::Error::make(kStratyxErrorDomain, kNoStoreError,
                                     "The coordinator has no persistent store.");
    return {};
}

// The expected index is a hint that saves the lookup when its name matches; on a mismatch the name
// is looked up as usual. Without a coordinator the answer is -1.
int ContextEngine::entityOf(const ManagedObjectID &id, int expected) const {
    if (!coordinator_)
        return -1;
    const ManagedObjectModel &model = coordinator_->managedObjectModel();
    if (expected >= 0 && model.entities()[static_cast<size_t>(expected)].name() == id.entityName())
        return expected;
    return model.entityIndex(id.entityName());
}

// This is an assert, so builds with NDEBUG carry on without the check.
void ContextEngine::checkQueue() const {
    assert(onQueue() && "a context or its object was used off the context's queue");
}

namespace {
// A record of an entity without its own class. Made with make_shared so the object and its count share
// one allocation, which a large import feels.
struct PlainObject final : ManagedObject {};
} // namespace

// Gives an unloaded object that no table knows yet: insert() links it to its identifier's core,
// objectFor() registers it. Attributes start as nil and relationships as empty.
ManagedObject::Ref ContextEngine::make(int entity, ManagedObjectID id) {
    const EntityDescription &description =
        coordinator_->managedObjectModel().entities()[static_cast<size_t>(entity)];
    ManagedObject::Ref object =
        description.objectFactory() ? description.objectFactory()() : std::make_shared<PlainObject>();
    ObjectState &s = state(*object);
    s.entityIndex = entity;
    s.entity = &description;
    s.engine = this;
    // Weak, so an object that is still referenced does not keep its context alive.
    s.context = owner_.weak_from_this();
    s.id = std::move(id);
    s.attributes.assign(description.attributes().size(), std::nullopt);
    s.attributeChanged.assign(description.attributes().size(), false);
    s.relationships.assign(description.relationships().size(), {});
    object->adoptDependentKeys(dependentKeys_[static_cast<size_t>(entity)]);
    return object;
}

// The entry is weak: it lets the object be found but does not keep it alive. That is left to held_
// and outside references.
void ContextEngine::registerObject(const ManagedObject::Ref &object) {
    ObjectState &s = state(*object);
    registered_[static_cast<size_t>(s.entityIndex)].assign(keyOf(s.id), object);
}

void ContextEngine::unregister(ManagedObject &object) {
    ObjectState &s = state(object);
    if (s.id.isTemporaryID()) {
        forgetInserted(object);
    } else {
        auto &map = registered_[static_cast<size_t>(s.entityIndex)];
        const IdentityKey key = keyOf(s.id);
        // The entry is erased only if it still leads to this object, because another object may
        // since have been registered under the same key.
        if (auto *weak = map.find(key); weak && weak->lock().get() == &object)
            map.erase(key);
    }
    // Comes last, as letting go may drop the final reference and destroy the object.
    letGo(object);
}

// The core is shared by copies of the identifier, so clearing it here makes them lead nowhere. A
// core claimed by another engine or object is left alone.
void ContextEngine::forgetInserted(ManagedObject &object) {
    auto &core = *state(object).id.core();
    if (core.insertedBy.load(std::memory_order_relaxed) != this || core.inserted != &object)
        return;
    core.inserted = nullptr;
    core.insertedBy.store(nullptr, std::memory_order_relaxed);
}

// heldAt remembers the position in held_, which lets letGo() remove the object without searching
// and makes a second call harmless.
void ContextEngine::hold(ManagedObject &object) {
    ObjectState &s = state(object);
    if (s.heldAt != ObjectState::kNotHeld)
        return;
    s.heldAt = held_.size();
    held_.push_back(object.shared());
}

void ContextEngine::letGo(ManagedObject &object) {
    ObjectState &s = state(object);
    if (s.heldAt == ObjectState::kNotHeld)
        return;
    // The last held object takes the place; `object` may be released by the pop, so it goes last.
    ManagedObject::Ref last = std::move(held_.back());
    held_.pop_back();
    const size_t at = std::exchange(s.heldAt, ObjectState::kNotHeld);
    // With A, B, C held, letting go of A moves C into its place and leaves C, B, so the creation
    // order is lost. If the object was itself the last, the pop was enough.
    if (last.get() != &object) {
        state(*last).heldAt = at;
        held_[at] = std::move(last);
        heldInCreationOrder_ = false;
    }
}

void ContextEngine::letGoOfAll() {
    for (const auto &object : held_)
        state(*object).heldAt = ObjectState::kNotHeld;
    held_.clear();
    heldInCreationOrder_ = true;
}

// Call this after changing an object's flags. Holding a changed object keeps its unsaved values
// alive even if nobody else refers to it.
void ContextEngine::track(ManagedObject &object) {
    if (!state(object).hasChanges())
        letGo(object);
    else
        hold(object);
}

ManagedObject::Ref ContextEngine::insert(std::string_view entityName) {
    checkQueue();
    if (!coordinator_)
        invalidArgument("insert into a context without a coordinator");
    int entity = coordinator_->managedObjectModel().entityIndex(entityName);
    if (entity < 0)
        invalidArgument("unknown entity \"" + std::string(entityName) + "\"");
    ManagedObject::Ref object =
        make(entity, makeTemporaryID(std::string(entityName), coordinator_->storeIdentity()));
    ObjectState &s = state(*object);
    s.inserted = true;
    // There is no row yet, so the object counts as loaded and its empty slots as known; otherwise
    // the first access would look for it in the store.
    s.loaded = true;
    for (auto &slot : s.relationships)
        slot.loaded = true;
    // The core takes the place of a map entry: objectFor() follows it from any copy of the
    // temporary identifier.
    auto &core = *s.id.core();
    core.inserted = object.get();
    core.insertedBy.store(this, std::memory_order_relaxed);
    hold(*object);
    return object;
}

ManagedObject::Ref ContextEngine::objectFor(const ManagedObjectID &id, bool create) {
    return objectFor(id, create, -1);
}

// Returns the live object for an identifier. With create set it makes a fault when there is none,
// without reading the row; that waits for ensureLoaded().
ManagedObject::Ref ContextEngine::objectFor(const ManagedObjectID &id, bool create, int expected) {
    if (id && id.isTemporaryID()) {
        // Another context's temporary identifier names nothing here.
        const auto &core = *id.core();
        // The engine is compared first, so the plain pointer beside it is read only by the context
        // that set it.
        if (core.insertedBy.load(std::memory_order_relaxed) == this && core.inserted)
            return core.inserted->shared();
        return nullptr;
    }
    int entity = entityOf(id, expected);
    if (!id || entity < 0)
        return nullptr;
    auto &map = registered_[static_cast<size_t>(entity)];
    // An entry whose object has died does not count as found; a new object is then made and
    // registered under the same key.
    if (auto *weak = map.find(keyOf(id)))
        if (auto object = weak->lock())
            return object;
    // The store identity has to match, since row 7 of another store is a different object.
    if (!create || id.isTemporaryID() || *id.core()->storeUUID != *coordinator_->storeIdentity())
        return nullptr;
    ManagedObject::Ref object = make(entity, id);
    registerObject(object);
    return object;
}

// Fills attributes and to-ones from a row. To-many slots are not part of it and stay unloaded
// until ensureMembers() reads them.
void ContextEngine::apply(ManagedObject &object, const Row &row) {
    ObjectState &s = state(object);
    const EntityMap &map = schema().entity(s.entityIndex);
    s.attributes = row.attributes;
    for (int r : map.toOnes) {
        auto &slot = s.relationships[static_cast<size_t>(r)];
        slot.ids.clear();
        // A key of 0 leaves the slot empty, which reads as nil.
        if (int64_t pk = row.toOnes[static_cast<size_t>(r)]) {
            // Rows of one owner name one registered destination: sharing its identifier saves an
            // allocation per row and lets comparisons with it succeed on the shared core alone.
            const RelationshipMap &link = map.relationships[static_cast<size_t>(r)];
            auto &destinations = registered_[static_cast<size_t>(link.destinationEntity)];
            auto *known = destinations.find(IdentityKey{pk, nullptr});
            ManagedObject::Ref destination = known ? known->lock() : nullptr;
            if (destination)
                slot.ids.push_back(state(*destination).id);
            else
                slot.ids.push_back(
                    makePermanentID(s.entity->relationships()[static_cast<size_t>(r)].destinationEntity,
                                    coordinator_->storeIdentity(), pk));
        }
        slot.loaded = true;
    }
    s.loaded = true;
}

// Does nothing for a loaded object, so values already set are not overwritten by the row. Without
// a store the object remains a fault.
void ContextEngine::ensureLoaded(ManagedObject &object) {
    ObjectState &s = state(object);
    if (s.loaded || !store())
        return;
    std::optional<Row> row;
    {
        std::lock_guard lock(store()->mutex());
        auto read = readRow(*store(), s.entityIndex, s.id.row());
        // A read error leaves the object unloaded (nil for now), so the next access tries again.
        if (!read.ok())
            return;
        row = std::move(read).value();
    }
    if (row) {
        apply(object, *row);
    } else {
        // The row is gone (or unreadable): the object reads as nil and drops out of fetches.
        s.loaded = true;
        // Together with the loaded mark this keeps later accesses from asking the store for the
        // missing row again.
        s.deletedElsewhere = true;
        for (int r : schema().entity(s.entityIndex).toOnes)
            s.relationships[static_cast<size_t>(r)].loaded = true;
    }
}

// Loads the row first, which also settles the to-one slots, and then reads a to-many's members
// once.
void ContextEngine::ensureMembers(ManagedObject &object, int relationship) {
    ensureLoaded(object);
    ObjectState &s = state(object);
    auto &slot = s.relationships[static_cast<size_t>(relationship)];
    if (slot.loaded || !s.entity->relationships()[static_cast<size_t>(relationship)].toMany)
        return; // to-ones come with the row
    // No stored row can refer to an object that was never saved, so its empty list is complete and
    // is marked as loaded.
    if (s.inserted || s.id.isTemporaryID() || !store()) {
        slot.loaded = true;
        return;
    }
    std::vector<int64_t> rows;
    {
        std::lock_guard lock(store()->mutex());
        auto read = readMembers(*store(), s.entityIndex, relationship, s.id.row());
        if (!read.ok())
            return; // unloaded still: the next access tries again
        rows = std::move(read).value();
    }
    slot.loaded = true;
    const std::string &destination =
        s.entity->relationships()[static_cast<size_t>(relationship)].destinationEntity;
    slot.ids.clear();
    for (int64_t row : rows)
        slot.ids.push_back(makePermanentID(destination, coordinator_->storeIdentity(), row));
}

// Nil can mean an unset value, a missing row or a failed read; the caller cannot tell them apart
// here.
std::optional<platform::Value> ContextEngine::attribute(ManagedObject &object, int index) {
    ensureLoaded(object);
    return state(object).attributes[static_cast<size_t>(index)];
}

// Members not in memory come back as faults. Those deleted in this context are left out although
// their identifiers may still be in the slot.
std::vector<ManagedObject::Ref> ContextEngine::related(ManagedObject &object, int relationship) {
    ensureMembers(object, relationship);
    std::vector<ManagedObject::Ref> out;
    const int destination = schema()
                                .entity(state(object).entityIndex)
                                .relationships[static_cast<size_t>(relationship)]
                                .destinationEntity;
    const auto &ids = state(object).relationships[static_cast<size_t>(relationship)].ids;
    out.reserve(ids.size());
    for (const auto &id : ids)
        if (auto member = objectFor(id, true, destination))
            if (!state(*member).deleted)
                out.push_back(std::move(member));
    return out;
}

ManagedObjectID ContextEngine::destinationID(ManagedObject &object, int relationship) {
    ensureMembers(object, relationship);
    const auto &ids = state(object).relationships[static_cast<size_t>(relationship)].ids;
    if (ids.empty())
        return {};
    // What related() answers, without making a fault: a registered destination unless deleted here,
    // else the identifier when objectFor() could make an object for it.
    const ManagedObjectID &id = ids.front();
    if (auto registered = objectFor(id, false))
        return state(*registered).deleted ? ManagedObjectID() : registered->objectID();
    if (!id || entityOf(id) < 0 || id.isTemporaryID() ||
        *id.core()->storeUUID != *coordinator_->storeIdentity())
        return {};
    return id;
}

// Sends willChange at once and queues the matching didChange for flush(), so it has to be called
// before the value changes. A key already in the list is not announced twice.
void ContextEngine::noteChange(ManagedObject &object, const std::string &key, std::vector<Notice> &out) {
    for (const auto &notice : out)
        if (notice.object.get() == &object && notice.key == key)
            return;
    object.willChange(key);
    // Queued before the dependents are visited, so keys that depend on each other in a circle find
    // their entry and stop.
    out.push_back({object.shared(), key});
    ObjectState &s = state(object);
    for (const auto &reverse : reverseDependents_[static_cast<size_t>(s.entityIndex)]) {
        if (reverse.key != key)
            continue;
        // The inverse may still be unloaded, so changing one attribute can read a member list from
        // the store.
        ensureMembers(object, reverse.inverse);
        // Owners without a live object here are skipped, as there is nobody to notify; creating
        // faults for them would be wasted work.
        for (const auto &id : s.relationships[static_cast<size_t>(reverse.inverse)].ids)
            if (auto owner = objectFor(id, false))
                noteChange(*owner, reverse.dependent, out);
    }
}

namespace {
// Set once the thread's pool is gone (changes made while the thread's own objects are destroyed
// then take lists of their own).
thread_local bool tNoticePoolGone = false;

struct NoticePool {
    std::vector<std::unique_ptr<std::vector<Notice>>> lists;
    ~NoticePool() { tNoticePoolGone = true; }
};

// The flag has to be tested before the pool is named: it is a plain bool and stays readable while
// the thread ends, whereas the pool may already be destroyed.
NoticePool *noticePool() {
    if (tNoticePoolGone)
        return nullptr;
    thread_local NoticePool pool;
    return &pool;
}
} // namespace

// The list is taken out of the pool, not shared, so a setter called from a change callback gets
// another one and cannot mix its notices with these.
PooledNotices::PooledNotices() {
    NoticePool *pool = noticePool();
    if (!pool || pool->lists.empty()) {
        list_ = std::make_unique<std::vector<Notice>>();
        list_->reserve(4);
    } else {
        list_ = std::move(pool->lists.back());
        pool->lists.pop_back();
    }
}

PooledNotices::~PooledNotices() {
    // Drops the object references at once and keeps the capacity, which is what makes a pooled
    // list worth reusing.
    list_->clear();
    // A list grown by a large change goes; a few small ones are kept.
    NoticePool *pool = noticePool();
    // A list with capacity 64 goes back and one with 65 is freed; with 8 lists already waiting,
    // this one is freed too.
    if (pool && list_->capacity() <= 64 && pool->lists.size() < 8)
        pool->lists.push_back(std::move(list_));
}

// Goes backwards so the calls nest: willChange for A then B is answered by didChange for B, then
// A.
void ContextEngine::flush(std::vector<Notice> &notices) {
    // Nobody else reaches the list, so the notices go out from where they are.
    for (auto it = notices.rbegin(); it != notices.rend(); ++it)
        it->object->didChange(it->key);
    notices.clear();
}

void ContextEngine::setAttribute(ManagedObject &object, int index, std::optional<platform::Value> &&value,
                                 bool notify) {
    checkQueue();
    ObjectState &s = state(object);
    const AttributeDescription &attribute = s.entity->attributes()[static_cast<size_t>(index)];
    // Done before the comparison below, so the stored value is compared with the form that would
    // be stored.
    normaliseInPlace(*s.entity, attribute, value);
    // The row has to be in place before the write, or a later load would put the stored value over
    // the new one.
    ensureLoaded(object);
    // Setting an equal value leaves no mark and sends no notice, so it does not make the object
    // part of the next save.
    if (s.attributes[static_cast<size_t>(index)] == value)
        return;
    // Moves the value out, so each path below runs it exactly once.
    auto assign = [&] {
        s.attributes[static_cast<size_t>(index)] = std::move(value);
        s.attributeChanged.set(static_cast<size_t>(index));
        if (!s.inserted) // inserted objects are held already
            track(object);
    };
    // Without notify, keys on other objects that depend on this one are not announced either.
    if (!notify) {
        assign();
        return;
    }
    if (reverseDependents_[static_cast<size_t>(s.entityIndex)].empty()) {
        // Only this object's own key changes: no list of notices to gather.
        object.willChange(attribute.name);
        assign();
        object.didChange(attribute.name);
        return;
    }
    PooledNotices notices;
    // Gathers this key and the dependent keys of other objects, all announced before the value is
    // assigned.
    noteChange(object, attribute.name, notices);
    assign();
    flush(notices);
}

// Changes one side only; callers pair it with linkInverse(). Passing absent is a promise that the
// identifier is not listed yet, which saves the search; a wrong promise would list it twice.
void ContextEngine::slotAdd(ManagedObject &object, int relationship, const ManagedObjectID &id,
                            std::vector<Notice> &out, bool absent) {
    ObjectState &s = state(object);
    ensureMembers(object, relationship);
    auto &slot = s.relationships[static_cast<size_t>(relationship)];
    const auto &description = s.entity->relationships()[static_cast<size_t>(relationship)];
    if (!description.toMany)
        slot.ids.clear();
    else if (!absent && std::find(slot.ids.begin(), slot.ids.end(), id) != slot.ids.end())
        return;
    noteChange(object, description.name, out);
    slot.ids.push_back(id);
    slot.changed = true;
    track(object);
}

void ContextEngine::slotRemove(ManagedObject &object, int relationship, const ManagedObjectID &id,
                               std::vector<Notice> &out) {
    ObjectState &s = state(object);
    ensureMembers(object, relationship);
    auto &slot = s.relationships[static_cast<size_t>(relationship)];
    // Removing what is not listed changes nothing, so no notice goes out and the object is not
    // marked.
    if (std::find(slot.ids.begin(), slot.ids.end(), id) == slot.ids.end())
        return;
    noteChange(object, s.entity->relationships()[static_cast<size_t>(relationship)].name, out);
    // Searched again because noteChange() runs callbacks, and an iterator taken before them might
    // no longer be valid.
    slot.ids.erase(std::find(slot.ids.begin(), slot.ids.end(), id));
    slot.changed = true;
    track(object);
}

// Keeps the other side of `object.relationship` in step after `member` was added to or removed from it.
void ContextEngine::linkInverse(ManagedObject &object, int relationship, const ManagedObjectID &member,
                                bool add, std::vector<Notice> &out) {
    // Changes the other side through slotAdd() and slotRemove(), which do not link back, so the
    // two sides cannot call each other without end.
    const ObjectState &s = state(object);
    const RelationshipMap &map =
        schema().entity(s.entityIndex).relationships[static_cast<size_t>(relationship)];
    if (map.inverse < 0)
        return;
    // Created as a fault if needed, so the other side is updated and tracked for saving even when
    // it was not in memory.
    ManagedObject::Ref other = objectFor(member, true, map.destinationEntity);
    if (!other)
        return;
    if (!add) {
        slotRemove(*other, map.inverse, s.id, out);
        return;
    }
    const auto &inverse = state(*other).entity->relationships()[static_cast<size_t>(map.inverse)];
    const auto &forward = s.entity->relationships()[static_cast<size_t>(relationship)];
    if (!inverse.toMany) {
        // `other` had another partner on its to-one side: that partner loses it.
        ensureLoaded(*other);
        // A copy, because slotAdd() clears this slot further down. If employee E moves from
        // department D1 to D2, it holds D1, whose list then loses E.
        auto previous = state(*other).relationships[static_cast<size_t>(map.inverse)].ids;
        for (const auto &id : previous)
            if (!(id == s.id))
                if (auto partner = objectFor(id, true))
                    slotRemove(*partner, relationship, member, out);
    }
    // A to-one that did not point at `other` before means `other`'s to-many does not list this object.
    slotAdd(*other, map.inverse, s.id, out, !forward.toMany);
}

void ContextEngine::setToOne(ManagedObject &object, int relationship, const ManagedObject::Ref &destination) {
    checkQueue();
    ensureLoaded(object);
    ObjectState &s = state(object);
    auto &slot = s.relationships[static_cast<size_t>(relationship)];
    ManagedObjectID target = destination ? destination->objectID() : ManagedObjectID();
    // Objects belong to one engine; linking across contexts would have two queues changing the
    // same state.
    if (destination && state(*destination).engine != this)
        invalidArgument("a relationship to an object of another context");
    ManagedObjectID previous = slot.ids.empty() ? ManagedObjectID() : slot.ids.front();
    // Setting the current destination again, or nil on an empty slot, sends nothing and marks
    // nothing.
    if (previous == target)
        return;
    PooledNotices notices;
    // The old link is taken apart on both sides before the new one is made. Moving E from D1 to D2
    // changes E and D1, then E and D2, and the shared list still announces E's key just once.
    if (previous) {
        slotRemove(object, relationship, previous, notices);
        linkInverse(object, relationship, previous, false, notices);
    }
    if (target) {
        slotAdd(object, relationship, target, notices);
        linkInverse(object, relationship, target, true, notices);
    }
    flush(notices);
}

void ContextEngine::setToMany(ManagedObject &object, int relationship,
                              const std::vector<ManagedObject::Ref> &members) {
    checkQueue();
    ensureMembers(object, relationship);
    ObjectState &s = state(object);
    std::vector<ManagedObjectID> wanted;
    // Null entries are skipped and repeats dropped, keeping the first place: A, null, B, A becomes
    // A, B.
    for (const auto &member : members) {
        if (!member)
            continue;
        if (state(*member).engine != this)
            invalidArgument("a relationship to an object of another context");
        if (std::find(wanted.begin(), wanted.end(), member->objectID()) == wanted.end())
            wanted.push_back(member->objectID());
    }
    auto &slot = s.relationships[static_cast<size_t>(relationship)];
    // Compares the order as well, so asking for the same members in another order goes on to the
    // step at the end.
    if (slot.ids == wanted)
        return;
    PooledNotices notices;
    // A copy, since slotRemove() and slotAdd() edit the slot while both loops compare against the
    // old members.
    std::vector<ManagedObjectID> before = slot.ids;
    for (const auto &id : before)
        if (std::find(wanted.begin(), wanted.end(), id) == wanted.end()) {
            slotRemove(object, relationship, id, notices);
            linkInverse(object, relationship, id, false, notices);
        }
    // Only newcomers are added: from A, B, C to C, D the first loop removes A and B, and this one
    // adds D.
    for (const auto &id : wanted)
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            slotAdd(object, relationship, id, notices);
            linkInverse(object, relationship, id, true, notices);
        }
    // The order asked for (ordered relationships keep it).
    if (s.relationships[static_cast<size_t>(relationship)].ids != wanted) {
        // From A, B to B, C, A the steps above leave A, B, C, which is replaced by the wanted
        // order. The members are the same, so the other sides need no update.
        noteChange(object, s.entity->relationships()[static_cast<size_t>(relationship)].name, notices);
        s.relationships[static_cast<size_t>(relationship)].ids = wanted;
        s.relationships[static_cast<size_t>(relationship)].changed = true;
        track(object);
    }
    flush(notices);
}

// Only held_ is searched, so a state changed without a following track() or hold() would go
// unnoticed here.
bool ContextEngine::hasChanges() const {
    for (const auto &object : held_)
        if (state(*object).hasChanges())
            return true;
    return false;
}

} // namespace Stratyx::detail
