// Contexts: queue discipline and the public calls, forwarded to the engine.
#include <Stratyx/context.h>

#include "context_engine.h"
#include "did_save.h"
#include "invalid_argument.h"
#include "wait_cycle.h"

#include <cassert>

namespace Stratyx {

namespace {

// The contexts whose blocks this thread is running, innermost last.
thread_local std::vector<const ManagedObjectContext *> tRunning;

// Only the address is used, never the number. It stands for the main thread as a party in a wait,
// whether or not a context is running there.
const int kMainThreadIdentity = 0;

// Keeps tRunning in step with the blocks being run. The pop is in the destructor, so a block that
// throws still removes its entry, and nested scopes unwind in reverse order.
class RunningScope {
public:
    explicit RunningScope(const ManagedObjectContext *context) { tRunning.push_back(context); }
    ~RunningScope() { tRunning.pop_back(); }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;
};

// Main-queue contexts all share one identity because they share one thread: a wait on one of them
// is a wait on them all. Any other context has its own queue and so is identified by its own
// address.
const void *identityOf(const ManagedObjectContext &context) {
    return context.concurrencyType() == ConcurrencyType::MainQueue
               ? static_cast<const void *>(&kMainThreadIdentity)
               : static_cast<const void *>(&context);
}

} // namespace

namespace detail {
bool ContextEngine::onQueue() const { return owner_.isOnQueue(); }
} // namespace detail

// The context has to be owned by a shared_ptr from the start, since perform() calls
// weak_from_this().
std::shared_ptr<ManagedObjectContext> ManagedObjectContext::make(ConcurrencyType type) {
    return std::shared_ptr<ManagedObjectContext>(new ManagedObjectContext(type));
}

// The engine is given *this while the context is still being constructed. That works because its
// constructor only stores the reference; it must not call back into the context there.
ManagedObjectContext::ManagedObjectContext(ConcurrencyType type)
    : type_(type), queue_(type == ConcurrencyType::MainQueue ? platform::Queue::main()
                                                             : platform::Queue::serial("Stratyx.context")),
      engine_(std::make_unique<detail::ContextEngine>(*this)) {}

ManagedObjectContext::~ManagedObjectContext() = default;

const std::string &ManagedObjectContext::name() const { return engine_->name; }
void ManagedObjectContext::setName(std::string name) { engine_->name = std::move(name); }

void ManagedObjectContext::setPersistentStoreCoordinator(
    std::shared_ptr<PersistentStoreCoordinator> coordinator) {
    engine_->attach(std::move(coordinator));
}

std::shared_ptr<PersistentStoreCoordinator> ManagedObjectContext::persistentStoreCoordinator() const {
    return engine_->coordinator();
}

// For a main-queue context the thread decides, so code on the main thread counts as on the queue
// even outside a perform block.
bool ManagedObjectContext::isOnQueue() const {
    if (type_ == ConcurrencyType::MainQueue)
        return platform::Queue::isMainThread();
    return queue_->isCurrent();
}

// The queued block holds only a weak reference, so pending work does not keep the context alive;
// once the block starts, `self` does so until it ends. If the context has gone by then, the block
// still runs and the entry in tRunning is null, which performAndWait treats as no waiting context.
void ManagedObjectContext::perform(std::function<void()> block) {
    std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
    queue_->async([weak, block = std::move(block)] {
        auto self = weak.lock();
        RunningScope running(self.get());
        block();
    });
}

void ManagedObjectContext::performAndWait(const std::function<void()> &block) {
    // Already on the queue, the block runs inline: a sync onto the serial queue this thread is
    // occupying would wait for itself.
    if (isOnQueue()) {
        RunningScope running(this);
        block();
        return;
    }
    // The waiting party is the innermost context running on this thread, else the main thread,
    // else nobody (a null identity). The innermost one counts because its block is the one held up
    // by the sync below.
    const ManagedObjectContext *waiter = tRunning.empty() ? nullptr : tRunning.back();
    const void *waiterIdentity = waiter                            ? identityOf(*waiter)
                                 : platform::Queue::isMainThread() ? &kMainThreadIdentity
                                                                   : nullptr;
    std::string waiterName = waiter ? waiter->name() : "main thread";
    // Declared before the sync so that the wait is on record while this thread blocks, and it
    // stays so until the function returns.
    detail::WaitScope wait(waiterIdentity, std::move(waiterName), identityOf(*this), name());
    queue_->sync([&] {
        RunningScope running(this);
        block();
    });
}

ManagedObject::Ref ManagedObjectContext::insertNewObject(std::string_view entityName) {
    return engine_->insert(entityName);
}

void ManagedObjectContext::deleteObject(const ManagedObject::Ref &object) {
    if (object)
        engine_->remove(*object);
}

bool ManagedObjectContext::hasChanges() const {
    engine_->checkQueue();
    return engine_->hasChanges();
}

// Returns false on failure and fills `error` only if the caller passed one. The did-save
// notification goes out after the engine's save has returned, and a save that inserted, updated
// and deleted nothing succeeds without posting it.
bool ManagedObjectContext::save(platform::Error *error) {
    auto saved = engine_->save();
    if (!saved.ok()) {
        if (error)
            *error = saved.error();
        return false;
    }
    const SaveChanges &changes = saved.value();
    if (!changes.inserted.empty() || !changes.updated.empty() || !changes.deleted.empty())
        detail::postDidSave(*this, changes);
    return true;
}

void ManagedObjectContext::rollback() { engine_->rollback(); }

platform::Result<std::vector<ManagedObject::Ref>>
ManagedObjectContext::executeFetchRequest(const FetchRequest &request) {
    return engine_->fetchObjects(request);
}

platform::Result<std::vector<ManagedObjectID>>
ManagedObjectContext::executeFetchRequestForIDs(const FetchRequest &request) {
    return engine_->fetchIDs(request);
}

platform::Result<size_t> ManagedObjectContext::countForFetchRequest(const FetchRequest &request) {
    return engine_->count(request);
}

// Differs from objectRegisteredForID only in the flag passed to objectFor: true lets the engine
// make an object for an identifier that has none registered, false only looks.
ManagedObject::Ref ManagedObjectContext::objectWithID(const ManagedObjectID &id) {
    engine_->checkQueue();
    return engine_->objectFor(id, true);
}

ManagedObject::Ref ManagedObjectContext::objectRegisteredForID(const ManagedObjectID &id) const {
    engine_->checkQueue();
    return engine_->objectFor(id, false);
}

void ManagedObjectContext::refreshObject(const ManagedObject::Ref &object) {
    if (object)
        engine_->refresh(*object);
}

void ManagedObjectContext::mergeChanges(const SaveChanges &changes) { engine_->merge(changes); }

// Takes the same path as mergeChanges once the notification has been turned back into a
// SaveChanges.
void ManagedObjectContext::mergeChangesFromContextDidSaveNotification(
    const platform::Notification &notification) {
    engine_->merge(changesFromDidSaveNotification(notification));
}

// Only translates the notification's userInfo and merges nothing. The coordinator handed over is
// this context's own, and null if none has been attached.
SaveChanges
ManagedObjectContext::changesFromDidSaveNotification(const platform::Notification &notification) const {
    return detail::changesFromUserInfo(engine_->coordinator().get(), notification.userInfo);
}

} // namespace Stratyx
