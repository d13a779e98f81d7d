// Deletes with their rules, refresh, rollback and merges of other contexts' saves.
#include "context_engine.h"
#include "object_id_core.h"

#include <Stratyx/hooks.h>

namespace Stratyx::detail {

// Carries out the changes that reach beyond a single setter: deletes spreading along
// relationships, rereading objects from the store, rollback, and merging what another context
// saved. The entry points check the queue, gather notices while object states change, and send
// them with flush() at the end. After its flags change an object goes through track(), which
// decides whether the context keeps holding it.
void ContextEngine::deleteOne(ManagedObject &object, std::vector<Notice> &out) {
    ObjectState &s = state(object);
    if (s.deleted)
        return;
    ensureLoaded(object);
    // Marked before the members are visited, so cascades that form a circle end: if A cascades to
    // B and B back to A, the second visit to A returns at once.
    s.deleted = true;
    track(object);
    for (size_t r = 0; r < s.relationships.size(); ++r) {
        int relationship = static_cast<int>(r);
        ensureMembers(object, relationship);
        // A copy, because handling a member can remove it from this very slot: deleting B unlinks
        // B from A while A's members are being walked.
        std::vector<ManagedObjectID> members = s.relationships[r].ids;
        bool cascade = s.entity->relationships()[r].deleteRule == DeleteRule::Cascade;
        for (const auto &id : members) {
            // Members not in memory are created as faults, so the delete rule reaches them too.
            // The reference also keeps a member alive when unregister() drops the context's own.
            ManagedObject::Ref member = objectFor(id, true);
            if (!member)
                continue;
            if (cascade)
                deleteOne(*member, out);
            else
                linkInverse(object, relationship, id, false, out);
        }
    }
    if (s.inserted) {
        // Never saved: it simply leaves the context.
        unregister(object);
        s.inserted = false;
    }
}

void ContextEngine::remove(ManagedObject &object) {
    checkQueue();
    // Objects of another context, or ones already detached by rollback(), are ignored.
    if (state(object).engine != this)
        return;
    std::vector<Notice> notices;
    deleteOne(object, notices);
    flush(notices);
}

// With dropChanges the row's values replace unsaved ones, as refresh() and rollback() need;
// without it, as in merge(), changed attributes and relationships keep the local value.
void ContextEngine::reload(ManagedObject &object, bool dropChanges, std::vector<Notice> &out) {
    ObjectState &s = state(object);
    if (dropChanges) {
        // Cleared before the values are compared, since the attribute loop skips whatever is still
        // marked as changed.
        s.attributeChanged.assign(s.attributeChanged.size(), false);
        s.deleted = false;
    }
    // A fault has no values to renew, as its next access reads the row anyway; without a store
    // there is nothing to read from.
    if (!s.loaded || !store()) {
        if (dropChanges)
            for (auto &slot : s.relationships)
                slot.changed = false;
        track(object);
        return;
    }
    std::optional<Row> row;
    // An entry stays empty for a to-one, a to-many that was never loaded or is kept, and a failed
    // read; the slot's members are then left as they are.
    std::vector<std::optional<std::vector<int64_t>>> members(s.relationships.size());
    {
        // The lock covers just the reads. The values are applied after its release, so change
        // callbacks do not run under the store's mutex.
        std::lock_guard lock(store()->mutex());
        auto read = readRow(*store(), s.entityIndex, s.id.row());
        if (!read.ok()) {
            // Unreadable now: the object keeps the values it has rather than passing for deleted.
            track(object);
            return;
        }
        row = std::move(read).value();
        for (size_t r = 0; row && r < s.relationships.size(); ++r) {
            const auto &slot = s.relationships[r];
            bool keep = slot.changed && !dropChanges;
            if (s.entity->relationships()[r].toMany && slot.loaded && !keep) {
                auto ids = readMembers(*store(), s.entityIndex, static_cast<int>(r), s.id.row());
                if (ids.ok())
                    members[r] = std::move(ids).value();
            }
        }
    }
    if (!row) {
        s.deletedElsewhere = true;
        track(object);
        return;
    }
    auto uuid = coordinator_->storeIdentity();
    for (size_t a = 0; a < s.attributes.size(); ++a) {
        if (s.attributeChanged[a])
            continue;
        // Only values that differ raise a notice, and it is noted before the assignment so that
        // willChange still finds the old value.
        if (s.attributes[a] != row->attributes[a]) {
            noteChange(object, s.entity->attributes()[a].name, out);
            s.attributes[a] = row->attributes[a];
        }
    }
    for (size_t r = 0; r < s.relationships.size(); ++r) {
        auto &slot = s.relationships[r];
        if (slot.changed && !dropChanges)
            continue;
        const auto &description = s.entity->relationships()[r];
        std::vector<ManagedObjectID> fresh;
        // Key 0 stands for no destination: 0 gives an empty list, 7 a list with the identifier of
        // row 7.
        if (!description.toMany) {
            if (int64_t pk = row->toOnes[r])
                fresh.push_back(makePermanentID(description.destinationEntity, uuid, pk));
        } else if (members[r]) {
            for (int64_t pk : *members[r])
                fresh.push_back(makePermanentID(description.destinationEntity, uuid, pk));
        } else {
            slot.changed = false;
            continue;
        }
        slot.changed = false;
        // The comparison includes the order, so the same members in another order count as a
        // change.
        if (slot.ids != fresh) {
            noteChange(object, description.name, out);
            s.relationships[r].ids = std::move(fresh);
        }
    }
    track(object);
}

void ContextEngine::refresh(ManagedObject &object) {
    checkQueue();
    ObjectState &s = state(object);
    // An inserted object has no row to reread, so refreshing must not touch it.
    if (s.engine != this || s.inserted)
        return;
    std::vector<Notice> notices;
    reload(object, true, notices);
    flush(notices);
}

void ContextEngine::rollback() {
    checkQueue();
    // A copy, since unregister() and reload() take objects out of held_ during the loop; its
    // references also keep the objects alive until the notices are sent.
    std::vector<ManagedObject::Ref> changed = held_;
    std::vector<Notice> notices;
    for (const auto &object : changed) {
        ObjectState &s = state(*object);
        if (s.inserted) {
            unregister(*object);
            s.inserted = false;
            s.deleted = true;
            s.engine = nullptr;
            continue;
        }
        reload(*object, true, notices);
    }
    flush(notices);
}

void ContextEngine::merge(const SaveChanges &changes) {
    checkQueue();
    if (!coordinator_)
        return;
    std::vector<Notice> notices;
    // Lookups here do not create objects: what this context has not registered needs no update and
    // is read fresh when first used.
    for (const auto *list : {&changes.updated, &changes.inserted})
        for (const auto &id : *list)
            if (auto object = objectFor(id, false))
                reload(*object, false, notices);
    for (const auto &id : changes.deleted) {
        auto object = objectFor(id, false);
        if (!object)
            continue;
        ObjectState &s = state(*object);
        s.deletedElsewhere = true;
        // It keeps its last values; with unsaved changes it stays held so its save reports the conflict.
        unregister(*object);
        track(*object);
    }
    flush(notices);
    // Hooks hear of the merge after the notices went out, even when none of the identifiers was
    // registered here.
    for (const auto &hooks : coordinator_->hooks())
        hooks->didMerge(owner_, changes);
}

} // namespace Stratyx::detail
