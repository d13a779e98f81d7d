// Test support of the object store (library Stratyx_testing; programs never link it), all of it per
// coordinator, so nothing here outlives the objects a test attaches it to:
// - FaultInjector: the next save fails with a chosen SQLite code, or the next fetch of an entity
//   fails. Each armed fault fires once.
// - writeIncompatibleStore: files that a store must refuse with 134100.
// - SaveRecorder: every did-save notification posted on the default centre and every merge done by
//   a context of one coordinator, in order, so a test can check who saved and who merged what, and
//   when.
//
// Invariants: attaching adds one hook set to the coordinator and the destructor removes it; arming
// and recording are thread-safe, so a test may arm from its own thread while a context runs on its
// queue. Events are appended under a lock in the order they happen (a did-save is recorded on the
// saving thread as it is posted, a merge on the merging context's queue after it ran).
#pragma once

#include <Stratyx/coordinator.h>
#include <Stratyx/hooks.h>

#include <foundation/notification_center.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Stratyx::testkit {

class FaultInjector : public StoreHooks {
public:
    static std::shared_ptr<FaultInjector>
    attach(const std::shared_ptr<PersistentStoreCoordinator> &coordinator);
    ~FaultInjector() override;

    void failNextSave(int sqliteCode);
    void failNextFetch(std::string entityName, int sqliteCode);

    std::optional<int> saveFailure() override;
    std::optional<int> fetchFailure(const std::string &entityName) override;

private:
    std::mutex mutex_;
    std::weak_ptr<PersistentStoreCoordinator> coordinator_;
    std::optional<int> save_;
    std::map<std::string, int> fetches_;
};

// Files that a store must refuse with 134100.
enum class IncompatibleStore {
    OtherModel,       // a store of this system made by a different model
    OtherApplication, // an SQLite database of another program
    TextFile,         // not a database at all
};
void writeIncompatibleStore(const std::string &path, IncompatibleStore kind);

class SaveRecorder : public StoreHooks {
public:
    enum class Kind { DidSave, Merge };
    struct Event {
        Kind kind;
        const void *context;                                 // the saving or the merging context
        std::vector<std::string> inserted, updated, deleted; // URI forms
    };

    static std::shared_ptr<SaveRecorder>
    attach(const std::shared_ptr<PersistentStoreCoordinator> &coordinator);
    ~SaveRecorder() override;

    std::vector<Event> events() const;
    size_t count(Kind kind) const;

    void didMerge(const ManagedObjectContext &context, const SaveChanges &changes) override;

private:
    void record(Event event);

    mutable std::mutex mutex_;
    std::vector<Event> events_;
    platform::ObserverToken token_;
};

} // namespace Stratyx::testkit
