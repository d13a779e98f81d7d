// The save and merge recorder.
#include <Stratyx/testing.h>

#include <Stratyx/context.h>

namespace Stratyx::testkit {

namespace {

// Collects saves and merges as Events in one list, in the order they reach record(). attach()
// wires up two sources, an observer block for did-save posts and the coordinator's hooks, which
// call didMerge(). Both turn the changed objects into strings and pass an Event to record().
// Posting threads and readers share the list, so each access takes mutex_.
std::vector<std::string> texts(const platform::Value &info, const char *key) {
    std::vector<std::string> out;
    if (const platform::Value *list = info.find(key); list && list->asArray())
        for (const auto &item : *list->asArray())
            out.push_back(item.textOr());
    return out;
}

std::vector<std::string> uris(const std::vector<Stratyx::ManagedObjectID> &ids) {
    std::vector<std::string> out;
    for (const auto &id : ids)
        out.push_back(id.URIRepresentation());
    return out;
}

} // namespace

std::shared_ptr<SaveRecorder>
SaveRecorder::attach(const std::shared_ptr<Stratyx::PersistentStoreCoordinator> &coordinator) {
    auto recorder = std::make_shared<SaveRecorder>();
    // The block holds the recorder weakly: a strong capture would keep it alive while registered,
    // so the destructor that removes the observer would not run.
    std::weak_ptr<SaveRecorder> weak = recorder;
    // The null object means no filter, so saves of either context arrive here.
    recorder->token_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(Stratyx::kContextDidSaveNotification), nullptr, [weak](const platform::Notification &n) {
            if (auto self = weak.lock())
                self->record({Kind::DidSave, n.object, texts(n.userInfo, Stratyx::kInsertedObjectsKey),
                              texts(n.userInfo, Stratyx::kUpdatedObjectsKey),
                              texts(n.userInfo, Stratyx::kDeletedObjectsKey)});
        });
    coordinator->addHooks(recorder);
    return recorder;
}

SaveRecorder::~SaveRecorder() { token_.remove(); }

void SaveRecorder::didMerge(const Stratyx::ManagedObjectContext &context,
                            const Stratyx::SaveChanges &changes) {
    record({Kind::Merge, &context, uris(changes.inserted), uris(changes.updated), uris(changes.deleted)});
}

void SaveRecorder::record(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<SaveRecorder::Event> SaveRecorder::events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so callers can iterate while recording goes on.
    return events_;
}

size_t SaveRecorder::count(Kind kind) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto &e : events_)
        n += e.kind == kind;
    return n;
}

} // namespace Stratyx::testkit
