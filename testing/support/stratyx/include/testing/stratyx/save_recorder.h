// Records, in order, every did-save notification posted on the default centre and every merge done by
// a context of one coordinator, so a test can check who saved and who merged what, and when.
//
// Invariants: events are appended under a lock in the order they happen (a did-save is recorded on the
// saving thread as it is posted, a merge on the merging context's queue after it ran); detaching (the
// destructor) stops both.
#pragma once

#include <Stratyx/coordinator.h>
#include <Stratyx/hooks.h>

#include <foundation/notification_center.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support::stratyx {

class SaveRecorder : public Stratyx::StoreHooks {
public:
    enum class Kind { DidSave, Merge };
    struct Event {
        Kind kind;
        const void *context;                                 // the saving or the merging context
        std::vector<std::string> inserted, updated, deleted; // URI forms
    };

    static std::shared_ptr<SaveRecorder>
    attach(const std::shared_ptr<Stratyx::PersistentStoreCoordinator> &coordinator);
    ~SaveRecorder() override;

    std::vector<Event> events() const;
    size_t count(Kind kind) const;

    void didMerge(const Stratyx::ManagedObjectContext &context, const Stratyx::SaveChanges &changes) override;

private:
    void record(Event event);

    mutable std::mutex mutex_;
    std::vector<Event> events_;
    platform::ObserverToken token_;
};

} // namespace testing_support::stratyx
