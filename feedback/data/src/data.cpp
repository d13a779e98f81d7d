// PLRData: construction, the store and its two merging contexts, the current user and the login
// notices.
#include <PlumoraData/constants.h>
#include <PlumoraData/data.h>

#include <PlumoraData/feedback_object.h>
#include <PlumoraData/form_response.h>
#include <PlumoraData/log.h>
#include <PlumoraData/model.h>
#include <PlumoraData/project.h>
#include <PlumoraData/seed_portal_api.h>
#include <mutex>
#include <utility>

#include <Stratyx/errors.h>

#include <foundation/device_root.h>
#include <foundation/files.h>

#include <future>
#include <iterator>
#include <mutex>
#include <utility>

namespace {

// The empty suffix is the database itself; SQLite keeps its write-ahead log in "-wal" and its
// shared-memory index in "-shm". They belong together, since the log may hold changes the main
// file does not have yet.
constexpr const char *kCompanionSuffixes[] = {"", "-wal", "-shm"};

// Moves the store file and its companions aside under the incompatible name, replacing an older
// copy. Device paths.
platform::Status moveIncompatibleStoreAside(const std::string &folder) {
    const std::string from = folder + "/" + PLRStoreFileName;
    const std::string to = folder + "/" + PLRIncompatibleStoreFileName;
    // All old targets go before any file is moved. Otherwise a leftover "-wal" of an earlier copy
    // could end up beside a newly moved store that has none of its own.
    for (const char *suffix : kCompanionSuffixes) {
        if (platform::files::exists(to + suffix))
            PLATFORM_TRY(platform::files::removeItem(to + suffix));
    }
    for (const char *suffix : kCompanionSuffixes) {
        // A companion that does not exist is skipped, not treated as an error. A failed move
        // returns at once and leaves the files already moved under their new names.
        if (platform::files::exists(from + suffix))
            PLATFORM_TRY(platform::files::moveItem(from + suffix, to + suffix));
    }
    return platform::Status();
}

std::shared_ptr<Stratyx::ManagedObjectContext>
makeContext(Stratyx::ConcurrencyType type, const char *name,
            const std::shared_ptr<Stratyx::PersistentStoreCoordinator> &coordinator) {
    auto context = Stratyx::ManagedObjectContext::make(type);
    if (!context) {
        PLRLog::logError(PLR_CALLER("-[PLRData managedObjectContext]"),
                         "Failed to create managed object context");
        return nullptr;
    }
    context->setName(name);
    // Both contexts are given the same coordinator, so what one saves reaches the store the other
    // reads.
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

} // namespace

namespace {
// Guards the slot, including the whole construction of the shared controller.
std::mutex sharedMutex;
// Never destroyed: the shared controller lives as long as the process, and its queues may still
// be working while the process exits.
std::shared_ptr<PLRData> &sharedSlot() {
    static auto &shared = *new std::shared_ptr<PLRData>;
    return shared;
}
} // namespace

// make() runs with the lock held, so two first callers cannot build two controllers. For the same
// reason nothing that make() runs on this thread may call sharedInstance(): it would wait for its
// own lock.
std::shared_ptr<PLRData> PLRData::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    auto &shared = sharedSlot();
    if (!shared)
        shared = make();
    return shared;
}

// Passing null empties the slot, and the next sharedInstance() builds a new controller.
void PLRData::setSharedInstanceForTesting(std::shared_ptr<PLRData> data) {
    std::shared_ptr<PLRData> previous;
    {
        std::lock_guard lock(sharedMutex);
        previous = std::exchange(sharedSlot(), std::move(data));
    }
    // The old controller goes outside the lock: its teardown may reach for the shared one.
}

// Construction takes two steps because the observers and the login delegate need a weak pointer,
// which exists only once the constructor has finished and a shared_ptr owns the object.
std::shared_ptr<PLRData> PLRData::make() {
    std::shared_ptr<PLRData> data(new PLRData());
    std::weak_ptr<PLRData> weak = data;

    // The background session delivers what a killed run's uploads reached as soon as it exists, on
    // its own queue: the upload observers are in place before the session is made, and hold each
    // event until the controller is whole.
    auto ready = std::make_shared<std::promise<void>>();
    // Shared, so that every observer holds its own copy and any number of events can wait for the
    // one signal.
    std::shared_future<void> whenReady = ready->get_future().share();
    struct OpenOnReturn { // also when building throws, so no held event waits for ever
        std::shared_ptr<std::promise<void>> ready;
        // The only place that sets the promise, which may be set just once. It runs as make() is
        // left, after the login manager and the save observers are in place.
        ~OpenOnReturn() { ready->set_value(); }
    } openOnReturn{ready};
    auto &center = platform::NotificationCenter::defaultCenter();
    // Row i is kept in uploadObservers_[i], so a new event needs a slot there too; the destructor
    // removes whatever that array holds.
    const std::pair<const char *, void (PLRData::*)(const platform::Notification &)> uploadEvents[] = {
        {PLRUploadSucceededNotification, &PLRData::uploadTaskDidComplete},
        {PLRUploadFailedNotification, &PLRData::uploadTaskDidFail},
        {PLRUploadProgressNotification, &PLRData::uploadTaskDidProgress},
    };
    for (size_t i = 0; i < std::size(uploadEvents); ++i)
        data->uploadObservers_[i] = center.addObserver(
            uploadEvents[i].first, nullptr,
            [weak, whenReady, handler = uploadEvents[i].second](const platform::Notification &n) {
                // Blocks the delivering thread until make() returns, so no upload event may be
                // delivered on the thread that is running make(): it would wait for itself.
                whenReady.wait();
                // The weak pointer keeps an observer from prolonging the controller's life. Once
                // locked, the controller stays alive until the handler returns, and an event
                // arriving after its end is dropped.
                if (auto self = weak.lock())
                    (self.get()->*handler)(n);
            });

    // Needs the private context, which the constructor has made by now. The environment is passed
    // in as it stands at this moment.
    data->api_ =
        std::make_shared<PLRSeedPortalAPI>(PLRSharedConstants::environment(), data->privateQueueContext_);
    data->loginManager_ = PLRLoginManager::make(data->api_);
    data->loginManager_->setDelegate(std::weak_ptr<PLRLoginManagerDelegate>(data));

    // Tied to the private context alone, and the observer below to the main one, so each save is
    // carried to the other context rather than back to its own.
    data->privateSaveObserver_ =
        center.addObserver(Stratyx::kContextDidSaveNotification, data->privateQueueContext_.get(),
                           [weak](const platform::Notification &n) {
                               if (auto self = weak.lock())
                                   self->privateQueueContextDidSave(n);
                           });
    data->mainSaveObserver_ =
        center.addObserver(Stratyx::kContextDidSaveNotification, data->mainQueueContext_.get(),
                           [weak](const platform::Notification &n) {
                               if (auto self = weak.lock())
                                   self->mainQueueContextDidSave(n);
                           });
    return data;
}

// The store is opened first because both contexts are handed coordinator_. A failure there is
// logged, not thrown, so construction goes on.
PLRData::PLRData() {
    openStore();
    privateQueueContext_ =
        makeContext(Stratyx::ConcurrencyType::PrivateQueue, PLRPrivateContextName, coordinator_);
    mainQueueContext_ = makeContext(Stratyx::ConcurrencyType::MainQueue, PLRMainContextName, coordinator_);
}

PLRData::~PLRData() {
    privateSaveObserver_.remove();
    mainSaveObserver_.remove();
    for (auto &observer : uploadObservers_)
        observer.remove();
}

// Only composes the path and creates nothing, so neither the folder nor the file need exist. The
// parts match those openStore() uses.
std::optional<std::string> PLRData::storeFilePath() {
    auto support = platform::files::applicationSupportFolder();
    if (!support.ok())
        return std::nullopt;
    return *support + "/" + PLRStoreFolderName + "/" + PLRStoreFileName;
}

// Finds or creates the folder, adds the store and, if it was made by another model, moves it aside
// and tries once more. Failures end in the log, and the coordinator may then be left without a
// store.
void PLRData::openStore() {
    const auto caller = PLR_CALLER("-[PLRData persistentStoreCoordinator]");
    coordinator_ = Stratyx::PersistentStoreCoordinator::make(managedObjectModel());
    if (!coordinator_) {
        PLRLog::logError(caller, "Failed to create persistent store coordinator");
        return;
    }
    auto support = platform::files::applicationSupportFolder();
    std::optional<std::string> folder;
    if (support.ok()) {
        folder = *support + "/" + PLRStoreFolderName;
        // Clearing the folder leads to the same message below as a missing support folder or a
        // path that cannot be translated.
        if (!platform::files::createFolder(*folder, true).ok())
            folder.reset();
    }
    std::optional<std::string> file;
    // The coordinator is given the translated host path, while the file helpers, including the
    // move aside, work with the device path. The two must not be swapped.
    if (folder)
        if (auto host = platform::device::hostPath(*folder + "/" + PLRStoreFileName); host.ok())
            file = *host;
    if (!file) {
        PLRLog::logError(caller, "Error locating/creating SQLite store directory.");
        return;
    }

    platform::Status added = coordinator_->addSQLiteStore(*file);
    // Only a store of an incompatible model is moved aside. After any other error the file stays
    // where it is, so a passing failure does not cost the user the stored data.
    if (!added.ok() && added.error().is(Stratyx::kStratyxErrorDomain, Stratyx::kIncompatibleStoreError)) {
        if (auto moved = moveIncompatibleStoreAside(*folder); !moved.ok()) {
            PLRLog::logError(caller, "Error scrubbing outdated local store.");
        } else {
            PLRLog::logWarn(caller, "Moved the store made by another model aside as %@",
                            PLRIncompatibleStoreFileName);
            // The move has freed the name, so this starts a new store. The result replaces the
            // first error, and the check below logs only if this second attempt failed too. If the
            // move itself failed, the first error is still logged there.
            added = coordinator_->addSQLiteStore(*file);
        }
    }
    if (!added.ok())
        PLRLog::logError(caller, "Error creating persistent store: %@", added.error().description());
}

// Built once, on first use, and shared by all controllers. The fetched properties are added inside
// the initializer, so no coordinator sees the model without them.
const Stratyx::ManagedObjectModel &PLRData::managedObjectModel() {
    static const Stratyx::ManagedObjectModel model = [] {
        Stratyx::ManagedObjectModel patched = PLRFeedbackModel::make();
        addFetchedFormResponseProperty("titleAnswers", PLRRoleTitle, patched);
        addFetchedFormResponseProperty("problemDescriptionAnswers", PLRRoleDescription, patched);
        addFetchedFormResponseProperty("issueAreaAnswers", PLRRoleArea, patched);
        addFetchedFormResponseProperty("issueTypeAnswers", PLRRoleType, patched);
        return patched;
    }();
    return model;
}

// The four properties share the template "AnswersWithRole" and differ in the value given for its
// variable "role". If the entity or the template is absent, the property is silently left out.
void PLRData::addFetchedFormResponseProperty(const std::string &name, const std::string &role,
                                             Stratyx::ManagedObjectModel &model) {
    Stratyx::EntityDescription *entity = model.entity(PLRFormResponse::entityName());
    auto request = model.fetchRequestTemplate("AnswersWithRole");
    if (!entity || !request)
        return;
    request->fetchOffset = 0;
    entity->addFetchedProperty({name, {{"role", platform::Value(role)}}, *request});
}

// ---- Merges ----

void PLRData::privateQueueContextDidSave(const platform::Notification &notification) {
    // The merge is queued, not waited for. Code on the main queue may be blocked in performAndWait
    // on the private queue, as in userForUsername(), and waiting for the main queue from here
    // could then lock both. The weak pointer keeps a queued merge from prolonging the context's
    // life.
    std::weak_ptr<Stratyx::ManagedObjectContext> weak = mainQueueContext_;
    if (auto main = weak.lock())
        main->perform([weak, notification] {
            if (auto context = weak.lock())
                context->mergeChangesFromContextDidSaveNotification(notification);
        });
}

void PLRData::mainQueueContextDidSave(const platform::Notification &notification) {
    // The same in the other direction: a save of the main context is merged on the private queue,
    // again without waiting.
    std::weak_ptr<Stratyx::ManagedObjectContext> weak = privateQueueContext_;
    if (auto priv = weak.lock())
        priv->perform([weak, notification] {
            if (auto context = weak.lock())
                context->mergeChangesFromContextDidSaveNotification(notification);
        });
}

// ---- Accessors ----

std::shared_ptr<PLRLoginManager> PLRData::loginManager() const {
    // The lock covers only the copying of the pointer; the copy keeps the object alive for the
    // caller afterwards.
    std::lock_guard lock(mutex_);
    return loginManager_;
}

std::shared_ptr<PLRSeedPortalAPI> PLRData::api() const {
    std::lock_guard lock(mutex_);
    return api_;
}

std::shared_ptr<PLRUser> PLRData::currentUser() const {
    std::lock_guard lock(mutex_);
    return currentUser_;
}

// The identifier and participant are kept beside the record so that other queues can use them
// without touching a main-queue record.
void PLRData::setCurrentUser(std::shared_ptr<PLRUser> user) {
    Stratyx::ManagedObjectID id;
    std::optional<int64_t> participant;
    // The record is read on its own queue before mutex_ is taken. Waiting for the main queue with
    // the mutex held could deadlock with a block there that calls currentUser(). A null user skips
    // this step and clears all three fields.
    if (user)
        mainQueueContext_->performAndWait([&] {
            id = user->objectID();
            participant = user->ID();
        });
    std::lock_guard lock(mutex_);
    currentUser_ = std::move(user);
    currentUserID_ = id;
    currentParticipantID_ = participant;
}

std::set<int64_t> PLRData::projectsWithDetailsIDs() const {
    std::lock_guard lock(detailsMutex_);
    return projectsWithDetailsIDs_;
}

// Replaces the whole set, so adding one project means taking the current set, inserting and
// storing it again.
void PLRData::setProjectsWithDetailsIDs(std::set<int64_t> ids) {
    std::lock_guard lock(detailsMutex_);
    projectsWithDetailsIDs_ = std::move(ids);
}

// Goes to this controller's own center with the controller as sender. Observers of the default
// center, where the upload events arrive, do not hear it.
void PLRData::postOnOwnCenter(const char *name) { notificationCenter_.post(name, this); }

// ---- Store conveniences ----

bool PLRData::saveToStore(platform::Error *error) {
    // Can be called off the main queue, as performAndWait moves the work there. Only the main
    // context is saved; changes pending in the private one stay pending.
    bool saved = false;
    mainQueueContext_->performAndWait([&] { saved = mainQueueContext_->save(error); });
    return saved;
}

// The refresh runs on the queue of the object's own context, whichever that is. A null object, or
// one without a context, is left alone.
void PLRData::reduceToFault(const std::shared_ptr<Stratyx::ManagedObject> &object) {
    PLRLog::logDebug(PLR_CALLER("-[PLRData reduceToFault:]"), "Reduced to fault");
    auto context = object ? object->managedObjectContext() : nullptr;
    if (context)
        context->performAndWait([&] { context->refreshObject(object); });
}

// Null means either that nothing matched or that the fetch failed. Unlike saveToStore() it does
// not switch queues, so it must be called on the main queue.
std::shared_ptr<Stratyx::ManagedObject> PLRData::fetchEntity(const std::string &entityName,
                                                             int64_t remoteID) {
    Stratyx::FetchRequest request(entityName);
    request.predicate = Stratyx::eq("remoteID", platform::Value(remoteID));
    request.fetchLimit = 1;
    auto found = mainQueueContext_->executeFetchRequest(request);
    return found.ok() && !found->empty() ? found->front() : nullptr;
}

// No value means that there is no user record, whereas an empty list means a user without
// projects. The records belong to the main context.
std::optional<std::vector<std::shared_ptr<PLRProject>>> PLRData::projects() const {
    auto user = currentUser();
    if (!user)
        return std::nullopt;
    return PLRObjectsAs<PLRProject>(user->objects("projects"));
}

// The returned record belongs to the private context, so its values must be read on that queue, as
// participantIDForUsername() does. A failed fetch looks the same as an unknown name.
std::shared_ptr<PLRUser> PLRData::userForUsername(const std::string &username) {
    std::shared_ptr<PLRUser> user;
    privateQueueContext_->performAndWait([&] {
        Stratyx::FetchRequest request(PLRUser::entityName());
        request.predicate = Stratyx::eq("username", platform::Value(username));
        auto found = privateQueueContext_->executeFetchRequest(request);
        if (found.ok() && !found->empty())
            user = std::dynamic_pointer_cast<PLRUser>(found->front());
    });
    return user;
}

// ---- Login manager delegate ----

void PLRData::didLogInWithUsername(const std::string &username, int64_t participantID) {
    // The user is written in the private context, then looked up again by this identifier in the
    // main one, because a record must not be passed between contexts.
    Stratyx::ManagedObjectID userID;
    privateQueueContext_->performAndWait([&] {
        auto &context = *privateQueueContext_;
        auto user =
            PLRConvenience::feedbackObjectWithEntityName(context, PLRUser::entityName(), participantID, true);
        // Leaves only the block, not the method: userID stays empty, and the three fields for the
        // current user are cleared below.
        if (!user.ok() || !*user)
            return;
        (*user)->setValue("username", platform::Value(username));
        // Keeps a single user in the store: with participant 7 logging in, every user whose
        // remoteID is not 7 is deleted in the same save.
        Stratyx::FetchRequest others(PLRUser::entityName());
        others.predicate = Stratyx::ne("remoteID", platform::Value(participantID));
        if (auto ids = context.executeFetchRequestForIDs(others); ids.ok())
            for (const auto &id : *ids)
                if (auto other = context.objectWithID(id))
                    context.deleteObject(other);
        // A failed save leaves the user pending in this context: it stays the current participant
        // and the next save here (a refresh's, the next login's) stores it.
        context.save();
        // Read after the save, because a newly inserted record has only a temporary identifier
        // until it is stored.
        userID = (*user)->objectID();
    });
    std::shared_ptr<PLRUser> current;
    // A temporary identifier means nothing to another context, so the main-queue record stays
    // empty while the participant is still remembered.
    if (userID && !userID.isTemporaryID())
        mainQueueContext_->performAndWait(
            [&] { current = std::dynamic_pointer_cast<PLRUser>(mainQueueContext_->objectWithID(userID)); });
    {
        std::lock_guard lock(mutex_);
        // Set directly and under one lock. setCurrentUser() would not do, because with an empty
        // record it would also forget the identifier and the participant.
        currentUser_ = std::move(current);
        currentUserID_ = userID;
        currentParticipantID_ = userID ? std::optional<int64_t>(participantID) : std::nullopt;
    }
    // Posted after the lock is released, so an observer can call currentUser() straight away.
    notificationCenter_.post(PLRUserDidLogIn);
}

// Asks for the participant, not the record, so it is true after a login whose save failed, even
// though currentUser() is then null.
bool PLRData::hasCurrentUser() const {
    std::lock_guard lock(mutex_);
    return currentParticipantID_.has_value();
}

// Fills in the main-queue record when only its permanent identifier is known. It returns before
// the lookup has run, so currentUser() may still be null right afterwards.
void PLRData::adoptStoredCurrentUser() {
    Stratyx::ManagedObjectID id;
    {
        std::lock_guard lock(mutex_);
        if (currentUser_ || !currentUserID_ || currentUserID_.isTemporaryID())
            return;
        id = currentUserID_;
    }
    std::weak_ptr<PLRData> weak = weak_from_this();
    mainQueueContext_->perform([weak, id] {
        auto self = weak.lock();
        if (!self)
            return;
        auto user = std::dynamic_pointer_cast<PLRUser>(self->mainQueueContext_->objectWithID(id));
        std::lock_guard lock(self->mutex_);
        // Checked again because a logout or another login may have come between the queuing and
        // this block. Without comparing the identifiers, a user who has already left could become
        // current again.
        if (!self->currentUser_ && self->currentUserID_ == id)
            self->currentUser_ = std::move(user);
    });
}

// Clears only the fields in memory; the stored user record is not touched here. The fields are
// empty before the notice goes out, so observers already see nobody logged in.
void PLRData::didLogOut() {
    setCurrentUser(nullptr);
    notificationCenter_.post(PLRUserDidLogOut);
}

std::optional<int64_t> PLRData::participantIDForUsername(const std::string &username) {
    std::optional<int64_t> id;
    auto user = userForUsername(username);
    // The record came from the private context, so its identifier is read on that queue and only
    // the plain number leaves it.
    if (user)
        privateQueueContext_->performAndWait([&] { id = user->ID(); });
    return id;
}

std::optional<int64_t> PLRData::currentParticipantID() {
    std::lock_guard lock(mutex_);
    return currentParticipantID_;
}
