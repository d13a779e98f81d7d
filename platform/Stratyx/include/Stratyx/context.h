// Contexts: a scratch space of objects on one queue, either the platform main queue or a serial queue
// of its own. Saves go to the coordinator's store; another context sees them only after it merges the
// did-save notification.
//
// Invariants:
// - Every call below except perform, performAndWait, name and concurrencyType is made on the context's
//   queue (asserted in debug builds).
// - The identity map holds changed, inserted and deleted objects strongly and clean ones weakly: one
//   object per identifier while anyone holds it, and a held object keeps its values until this context
//   merges, refreshes or rolls it back.
// - A fetch judges registered objects by their in-memory values, other rows by the file, includes
//   matching inserts and leaves deletions out; sort, offset and limit apply after that.
// - A save is one transaction: it either writes everything and posts the did-save notification on the
//   default centre, or writes nothing and leaves the context as it was.
#pragma once

#include <Stratyx/coordinator.h>
#include <Stratyx/fetch_request.h>
#include <Stratyx/hooks.h>
#include <Stratyx/managed_object.h>

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/notification_center.h>
#include <foundation/result.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Stratyx {

// Posted on the default notification centre after every successful save that changed something; the
// object is the context, the user info holds the URI forms of the identifiers under the keys below.
inline constexpr const char *kContextDidSaveNotification = "StratyxManagedObjectContextDidSaveNotification";
inline constexpr const char *kInsertedObjectsKey = "inserted";
inline constexpr const char *kUpdatedObjectsKey = "updated";
inline constexpr const char *kDeletedObjectsKey = "deleted";

enum class ConcurrencyType { MainQueue, PrivateQueue };

namespace detail {
class ContextEngine;
}

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    static std::shared_ptr<ManagedObjectContext> make(ConcurrencyType type);
    ~ManagedObjectContext();

    ConcurrencyType concurrencyType() const { return type_; }
    const std::string &name() const;
    void setName(std::string name);
    const platform::QueueRef &queue() const { return queue_; }

    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const;

    // Queues the block on the context's queue.
    void perform(std::function<void()> block);
    // Runs the block on the context's queue and returns after it ran; inline when already there. A
    // wait cycle between two contexts aborts debug builds, naming both.
    void performAndWait(const std::function<void()> &block);
    // Whether the calling thread may use this context now.
    bool isOnQueue() const;

    ManagedObject::Ref insertNewObject(std::string_view entityName);
    // Deletes at once for this context's fetches: cascade rules delete owned children, nullify rules
    // clear the other side. Written at the next save.
    void deleteObject(const ManagedObject::Ref &object);
    bool hasChanges() const;
    bool save(platform::Error *error = nullptr);
    void rollback();

    platform::Result<std::vector<ManagedObject::Ref>> executeFetchRequest(const FetchRequest &request);
    platform::Result<std::vector<ManagedObjectID>> executeFetchRequestForIDs(const FetchRequest &request);
    platform::Result<size_t> countForFetchRequest(const FetchRequest &request);

    // The object for an identifier, usable at once and loaded on first access; nullptr for another
    // context's temporary identifier or an identifier of another store.
    ManagedObject::Ref objectWithID(const ManagedObjectID &id);
    // The registered object for an identifier, or nullptr.
    ManagedObject::Ref objectRegisteredForID(const ManagedObjectID &id) const;
    // Drops the object's unsaved changes and reloads its values from the store.
    void refreshObject(const ManagedObject::Ref &object);

    // Brings in another context's save: every registered object it names is reloaded from the store
    // except properties changed here and not yet saved; objects deleted there leave this context.
    void mergeChanges(const SaveChanges &changes);
    void mergeChangesFromContextDidSaveNotification(const platform::Notification &notification);
    // The identifiers a did-save notification carries (those of another store are left out).
    SaveChanges changesFromDidSaveNotification(const platform::Notification &notification) const;

    detail::ContextEngine &engine() const { return *engine_; }

private:
    explicit ManagedObjectContext(ConcurrencyType type);

    const ConcurrencyType type_;
    platform::QueueRef queue_;
    std::unique_ptr<detail::ContextEngine> engine_;
};

} // namespace Stratyx
