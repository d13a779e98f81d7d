// The working part of a context: its identity map, loading, setters with inverse upkeep, deletes,
// fetches, saves and merges. Every call runs on the context's queue.
//
// Invariants:
// - Per entity, one map from row to a weak reference; objects with changes are also held in `held_`,
//   so changed and deleted objects never drop out of the map. An object's place in `held_` is kept
//   in its state (`heldAt`), so holding and letting go take no search.
// - An inserted object is held and found through its temporary identifier's core, which names this
//   engine and the object until the object is saved (then it is mapped by row) or leaves.
// - Relationship slots hold identifiers; an identifier names the same registered object as long as it
//   is held, and a fault is made for it on demand.
// - Store reads and writes take the store's lock only for their own span; notices are sent after the
//   lock is released.
#pragma once

#include "identity_map.h"
#include "key_path.h"
#include "predicate_eval.h"
#include "row_io.h"
#include "schema.h"

#include <Stratyx/context.h>
#include <Stratyx/detail/object_state.h>

#include <functional>
#include <vector>

namespace Stratyx::detail {

// A value change to announce: the object and the key.
struct Notice {
    ManagedObject::Ref object;
    std::string key;
};

// Notices gathered by one change, in a list taken from a small per-thread pool and given back: a
// change asks for no block of its own. A change made while another's notices go out (by an
// observer) takes another list.
class PooledNotices {
public:
    PooledNotices();
    ~PooledNotices();
    PooledNotices(const PooledNotices &) = delete;
    PooledNotices &operator=(const PooledNotices &) = delete;
    operator std::vector<Notice> &() { return *list_; }

private:
    std::unique_ptr<std::vector<Notice>> list_;
};

class ContextEngine : public RecordReader {
public:
    explicit ContextEngine(ManagedObjectContext &owner) : owner_(owner) {}
    ~ContextEngine() override;

    static ObjectState &state(ManagedObject &object) { return object.state_; }
    static const ObjectState &state(const ManagedObject &object) { return object.state_; }

    ManagedObjectContext &owner() const { return owner_; }
    std::string name;

    void attach(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    const std::shared_ptr<PersistentStoreCoordinator> &coordinator() const { return coordinator_; }
    bool onQueue() const;
    void checkQueue() const;

    // ---- Objects ----
    ManagedObject::Ref insert(std::string_view entityName);
    ManagedObject::Ref objectFor(const ManagedObjectID &id, bool create);
    // The same, for an identifier expected to be of entity `entity` (a relationship's destination):
    // one name comparison instead of a search of the model.
    ManagedObject::Ref objectFor(const ManagedObjectID &id, bool create, int entity);
    void ensureLoaded(ManagedObject &object);
    void ensureMembers(ManagedObject &object, int relationship);

    // ---- RecordReader ----
    std::optional<platform::Value> attribute(ManagedObject &object, int index) override;
    std::vector<ManagedObject::Ref> related(ManagedObject &object, int relationship) override;
    ManagedObjectID destinationID(ManagedObject &object, int relationship) override;

    // Values along a resolved key path of to-ones; a nil to-one on the way gives nil / nullptr.
    std::optional<platform::Value> valueAt(ManagedObject &object, const std::vector<PathStep> &steps);
    ManagedObject::Ref objectAt(ManagedObject &object, const std::vector<PathStep> &steps);

    // ---- Changes (send their notices themselves) ----
    void setAttribute(ManagedObject &object, int index, std::optional<platform::Value> &&value, bool notify);
    void setToOne(ManagedObject &object, int relationship, const ManagedObject::Ref &destination);
    void setToMany(ManagedObject &object, int relationship, const std::vector<ManagedObject::Ref> &members);
    void remove(ManagedObject &object);
    void refresh(ManagedObject &object);
    void rollback();
    bool hasChanges() const;

    // ---- Store ----
    platform::Result<std::vector<ManagedObject::Ref>> fetchObjects(const FetchRequest &request);
    platform::Result<std::vector<ManagedObjectID>> fetchIDs(const FetchRequest &request);
    platform::Result<size_t> count(const FetchRequest &request);
    platform::Result<SaveChanges> save();
    void merge(const SaveChanges &changes);

private:
    friend struct SaveWriter;

    int entityOf(const ManagedObjectID &id, int expected = -1) const;
    const Schema &schema() const;
    SqliteStore *store() const;
    platform::Status storeReady() const;

    // Enters a permanent object (by row) into the identity map; inserted ones are found through
    // their identifier instead (insertNew / forgetInserted).
    void registerObject(const ManagedObject::Ref &object);
    void unregister(ManagedObject &object);
    void forgetInserted(ManagedObject &object);
    void track(ManagedObject &object); // held strongly while it has changes
    void hold(ManagedObject &object);
    void letGo(ManagedObject &object);
    void letGoOfAll();
    ManagedObject::Ref make(int entity, ManagedObjectID id);
    void apply(ManagedObject &object, const Row &row);
    // Sends the will-change notice of a key (once per operation) just before its value changes; flush()
    // sends the did-change notices when the whole operation, inverses included, is done.
    void noteChange(ManagedObject &object, const std::string &key, std::vector<Notice> &out);
    void flush(std::vector<Notice> &notices);

    // Slot edits on one side only.
    // `absent`: the caller knows the id is not in a to-many slot yet (skips the search).
    void slotAdd(ManagedObject &object, int relationship, const ManagedObjectID &id, std::vector<Notice> &out,
                 bool absent = false);
    void slotRemove(ManagedObject &object, int relationship, const ManagedObjectID &id,
                    std::vector<Notice> &out);
    void linkInverse(ManagedObject &object, int relationship, const ManagedObjectID &member, bool add,
                     std::vector<Notice> &out);
    void deleteOne(ManagedObject &object, std::vector<Notice> &out);
    // Reloads every property not changed locally (all when `dropChanges`), noting what changed.
    void reload(ManagedObject &object, bool dropChanges, std::vector<Notice> &out);

    platform::Result<std::vector<ManagedObject::Ref>> collect(const FetchRequest &request);

    // A key of another entity that depends on "<to-one>.<key>" of this entity: when `key` changes here,
    // `dependent` is reported on the objects found through `inverse`.
    struct ReverseDependent {
        std::string key;
        int inverse;
        std::string dependent;
    };

    ManagedObjectContext &owner_;
    std::shared_ptr<PersistentStoreCoordinator> coordinator_;
    std::vector<std::vector<ReverseDependent>> reverseDependents_; // by entity
    // Same-object dependencies, by entity, shared by its objects: a path over a to-one depends here
    // on the link itself, and its far end is reported through the link's inverse (reverseDependents_).
    std::vector<std::shared_ptr<const platform::Observable::DependentKeyTable>> dependentKeys_;
    std::vector<IdentityMap> registered_;
    std::vector<ManagedObject::Ref> held_;
    // No object left held_ from its middle since it was last empty: its inserted objects are in
    // creation order.
    bool heldInCreationOrder_ = true;
};

IdentityKey keyOf(const ManagedObjectID &id);

} // namespace Stratyx::detail
