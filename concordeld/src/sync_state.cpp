/*
 * Keeps a device's sync state, a number with an optional pairing identifier, in memory and in a
 * record file, and passes it to in-process observers and XPC clients. make() builds the manager,
 * loads the state and, if the settings ask for it, starts the listener. Loading tries the record
 * file, then a legacy preference, then a default taken from the current pairing, and each outcome
 * goes through apply(), which stores, logs and announces it. Setters, the getter, the reload after
 * unlock and client requests run on one serial queue, which orders their access to state_.
 */
#include <concordeld/sync_state.h>

#include <concordeld/records.h>

#include <Concordel/framework.h>
#include <Helmkit/log.h>

#include <foundation/files.h>
#include <foundation/format.h>
#include <foundation/keyed_archive.h>
#include <foundation/notification_center.h>
#include <foundation/preferences.h>
#include <foundation/uuid.h>

namespace {

Helmkit::Log &log() { return CNYLogInitIfNeeded(); }

} // namespace

// An identifier that parses as a UUID is stored as a UUID object and one that doesn't as plain
// text, so decode() can restore both. Without a pairing the key is left out, which decode() reads
// back as no pairing.
platform::Value CNDDeviceSyncState::encoded() const {
    platform::Value::Dictionary fields{{"syncState", platform::Value::unsignedInteger(syncState)}};
    if (pairingID) {
        if (auto uuid = platform::UUID::fromString(*pairingID))
            fields["pairingID"] = platform::archive::uuidObject(*uuid);
        else
            fields["pairingID"] = *pairingID;
    }
    return platform::archive::codedObject(kClassName, std::move(fields));
}

// The class name and the state number are required, and a record lacking either is rejected as a
// whole. A pairing identifier of an unexpected type is merely dropped, leaving a state without a
// pairing.
std::optional<CNDDeviceSyncState> CNDDeviceSyncState::decode(const platform::Value &coded) {
    const std::string *name = platform::archive::className(coded);
    auto value = concordeld::unsignedField(coded, "syncState");
    if (!name || *name != kClassName || !value)
        return std::nullopt;
    CNDDeviceSyncState state;
    state.syncState = *value;
    if (const platform::Value *id = coded.find("pairingID")) {
        if (auto uuid = platform::archive::uuidFromObject(*id))
            state.pairingID = uuid->uuidString();
        else if (const std::string *text = id->asText())
            state.pairingID = *text;
    }
    return state;
}

std::string CNDDeviceSyncState::description() const {
    return platform::format("<CNDDeviceSyncState %p; pairingID=%@ syncState=%@>",
                            static_cast<const void *>(this), pairingID.value_or("(null)"),
                            CNYDeviceSyncStateName(syncState));
}

// Construction takes two steps because the callbacks need weak references, and those exist only
// once a shared_ptr owns the object.
std::shared_ptr<CNDSyncStateManager> CNDSyncStateManager::make(CNDSyncStateManagerSettings settings) {
    auto manager = std::shared_ptr<CNDSyncStateManager>(new CNDSyncStateManager(std::move(settings)));
    // The manager owns the watch, so a strong reference in its callback would form a cycle and
    // keep both alive for good.
    std::weak_ptr<CNDSyncStateManager> weak = manager;
    manager->unlockWatch_ =
        std::make_unique<CNDFirstUnlockWatch>("CNDSyncStateManager", manager->queue_, [weak] {
            if (auto self = weak.lock())
                self->queue_->async([self] { self->load(); });
        });
    manager->load();
    // Serving starts after the first load, so the first client is answered from the loaded state
    // and not from a default-constructed one.
    if (manager->settings_.serveQueries)
        manager->serve();
    return manager;
}

CNDSyncStateManager::CNDSyncStateManager(CNDSyncStateManagerSettings settings)
    : settings_(std::move(settings)),
      queue_(platform::Queue::serial("com.corvane.concordeld.syncstatemanager")) {}

CNDSyncStateManager::~CNDSyncStateManager() {
    if (listener_)
        listener_->cancel();
}

// Reads through the serial queue, so the result includes each setSyncState() the same thread
// queued earlier.
CNDDeviceSyncState CNDSyncStateManager::syncState() {
    return queue_->syncResult([&] { return state_; });
}

// Returns before the state changes. The block holds a strong reference, so the manager outlives
// the pending update.
void CNDSyncStateManager::setSyncState(CNDDeviceSyncState state) {
    queue_->async([self = shared_from_this(), state = std::move(state)] { self->apply(state, true); });
}

// Returns once apply() has finished, which is why capturing by reference is enough. A failed save
// is only logged, so returning does not prove that the file was written.
void CNDSyncStateManager::setSyncStateAndWait(CNDDeviceSyncState state) {
    queue_->sync([&] { apply(state, true); });
}

void CNDSyncStateManager::load() {
    const std::string path = syncStatePersistentURL();
    auto attributes = platform::files::attributes(path);
    bool protectedFile = false;
    if (attributes.ok()) {
        log().logf(7, "CNDSyncStateManager - attributes of %@ = %@", path,
                   attributes->protection ? platform::files::protectionClassName(*attributes->protection)
                                          : "(none)");
        // Stays false when the attributes can't be read or name no protection class. Only a file
        // known to be protected may count as temporarily unreadable below.
        protectedFile =
            attributes->protection && *attributes->protection != platform::files::ProtectionClass::None;
    }
    auto bytes = platform::files::readFile(path);
    if (!bytes.ok() && protectedFile && bytes.error().is(platform::kGeneralErrorDomain, 257)) {
        log().log(3, "Device sync state is protected and couldn't be read.");
        // Unknown is a placeholder until the unlock watch calls load() again. Saving it here would
        // put it in place of the real record, which is still in the file.
        apply(CNDDeviceSyncState{std::nullopt, kCNYDeviceSyncStateUnknown}, false);
        return;
    }
    // A missing file and a record that doesn't decode both leave this empty and lead to the legacy
    // state.
    std::optional<CNDDeviceSyncState> state;
    if (bytes.ok())
        if (auto coded = concordeld::decodeRecord(*bytes, CNDDeviceSyncState::kClassName, {"uuid"}))
            state = CNDDeviceSyncState::decode(*coded);
    if (!state) {
        log().log(4, "Sync state was nil.  Attempting to load legacy sync state");
        state = legacyState();
    }
    if (!state) {
        // An unset callback counts as no pairing. With pairing P the default is P and NotStarted;
        // with none it is no identifier and NoPairedDevice.
        auto pairing = settings_.pairingID ? settings_.pairingID() : std::nullopt;
        state = pairing ? CNDDeviceSyncState{pairing, kCNYDeviceSyncStateNotStarted}
                        : CNDDeviceSyncState{std::nullopt, kCNYDeviceSyncStateNoPairedDevice};
    }
    // Saving a fallback gives the next load a record to find. A state just read from the file is
    // written back too.
    apply(*state, true);
}

// The preference is removed before it is decoded, so migration gets one attempt: a value that is
// malformed or belongs to another pairing is gone afterwards. The migrated state reaches the file
// only when load() applies it.
std::optional<CNDDeviceSyncState> CNDSyncStateManager::legacyState() {
    auto stored = platform::preferences::copyValue(kCNDLegacySyncStateKey, kCNDDaemonDefaultsDomain);
    if (!stored)
        return std::nullopt;
    (void)platform::preferences::setValue(kCNDLegacySyncStateKey, std::nullopt, kCNDDaemonDefaultsDomain);
    platform::preferences::synchronize(kCNDDaemonDefaultsDomain);
    std::optional<CNDDeviceSyncState> state;
    if (const platform::Data *bytes = stored->asData())
        if (auto coded = concordeld::decodeRecord(*bytes, CNDDeviceSyncState::kClassName, {"uuid"}))
            state = CNDDeviceSyncState::decode(*coded);
    if (!state)
        return std::nullopt;
    log().logf(4, "Had legacy sync state: %@.  Migrating", state->description());
    auto pairing = settings_.pairingID ? settings_.pairingID() : std::nullopt;
    // Progress counts only for the device it was made with. If the legacy state names A and the
    // current pairing is B, it is dropped and load() starts B at NotStarted.
    if (!pairing || state->pairingID != pairing)
        return std::nullopt;
    return state;
}

// A failed save doesn't stop the update: memory, notifications and the shared state number still
// change. The new value is in state_ before either notification is posted.
void CNDSyncStateManager::apply(CNDDeviceSyncState state, bool save) {
    state_ = state;
    if (save) {
        auto saved = concordeld::writeRecord(syncStatePersistentURL(), state.encoded());
        if (!saved.ok())
            log().logf(3, "Error saving device sync state to path: %@ - %@", syncStatePersistentURL(),
                       saved.error().description());
    }
    log().logf(6, "Device sync state changed: %@", state.description());
    auto &center = platform::NotificationCenter::defaultCenter();
    center.post(CNDDeviceSyncStateDidChangeNotification, this);
    // Posted on each call with a known state, not just on the change away from Unknown, so
    // observers have to cope with repeats.
    if (state.syncState != kCNYDeviceSyncStateUnknown)
        center.post(CNDDeviceSyncStateDidBecomeAvailableNotification, this);
    CNYSetDeviceSyncState(state.syncState);
}

// If the listener can't be created, the manager carries on without one and only remote queries go
// unanswered.
void CNDSyncStateManager::serve() {
    auto listener = platform::xpc::Listener::create(kCNYDeviceSyncStateMachServiceName, queue_);
    if (!listener.ok()) {
        log().logf(3, "cannot serve %@: %@", kCNYDeviceSyncStateMachServiceName,
                   listener.error().description());
        return;
    }
    listener_ = std::move(listener).value();
    std::weak_ptr<CNDSyncStateManager> weak = weak_from_this();
    listener_->setEventHandler([weak](const platform::xpc::ListenerEvent &event) {
        auto self = weak.lock();
        if (!self)
            return;
        log().logf(7, "CNDSyncStateManager - got a new xpc connection %@",
                   event.connection ? event.connection->name() : std::string("(error)"));
        if (!event.connection)
            return;
        auto connection = event.connection;
        // This list holds the connection open, since the handler below refers to it only weakly;
        // an error event removes it again.
        self->clients_.push_back(connection);
        std::weak_ptr<platform::xpc::Connection> weakConnection = connection;
        // Directs the connection's events to the manager's queue, where answer() may read state_
        // directly. The queue and handler are set before resume(), so no message arrives ahead of
        // them.
        connection->setTargetQueue(self->queue_);
        connection->setEventHandler([weak, weakConnection](const platform::xpc::Event &incoming) {
            auto manager = weak.lock();
            auto client = weakConnection.lock();
            if (!manager || !client)
                return;
            if (incoming.message())
                manager->answer(client, *incoming.message());
            else if (incoming.isError())
                std::erase(manager->clients_, client);
        });
        event.connection->resume();
    });
    listener_->resume();
}

void CNDSyncStateManager::answer(const platform::xpc::ConnectionRef &connection,
                                 const platform::xpc::Message &message) {
    log().logf(7, "CNDSyncStateManager - receiving remote message %@", message.value().description());
    const std::string *request = message.string(kCNYDeviceSyncStateRequestKey);
    if (!request || *request == kCNYDeviceSyncStateRequestKey)
        return;
    platform::xpc::Message reply;
    // Reads state_ directly because this already runs on the queue that syncState() would wait
    // for. Only the number is sent, not the pairing identifier.
    reply.setUInt64(kCNYDeviceSyncStateValueKey, state_.syncState);
    log().logf(7, "CNDSyncStateManager - sending reply %@", reply.value().description());
    (void)connection->reply(message, reply);
}
