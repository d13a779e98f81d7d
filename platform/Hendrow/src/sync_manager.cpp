/*
 * Keeps pins, bookmarks and history in step with a paired device by sending the full lists as one
 * message and applying the changes that come back. Storage is left to the read and write hooks
 * that a subclass supplies. Stored lists are read and written on one serial queue, which is also
 * handed to the service for its delegate calls. A local change runs through transaction, then
 * sync, and ends in delivered when the receipt arrives; a remote change enters at received and is
 * not sent back. start must come first, or sends fail.
 */
#include <Hendrow/sync_manager.h>

#include <Hendrow/changes.h>

#include <foundation/log.h>

#include <algorithm>

namespace {

void note(platform::log::Level level, const std::string &text) {
    platform::log::toSystemLog(level, "Hendrow", text);
}

} // namespace

class HDWSyncManager::Delegate : public tellis::TellisServiceDelegate {
public:
    // The manager owns the delegate, so a strong pointer back would form a cycle and neither would
    // be freed.
    explicit Delegate(std::weak_ptr<HDWSyncManager> manager) : manager_(std::move(manager)) {}
    void incomingMessage(tellis::TellisService &, const tellis::TellisAccount &,
                         const platform::Value &message, const std::string &,
                         const tellis::TellisMessageContext &) override {
        if (auto manager = manager_.lock())
            manager->received(message);
    }
    void hasBeenDelivered(tellis::TellisService &, const tellis::TellisAccount &,
                          const std::string &identifier, const tellis::TellisMessageContext &) override {
        if (auto manager = manager_.lock())
            manager->delivered(identifier);
    }

private:
    std::weak_ptr<HDWSyncManager> manager_;
};

HDWSyncManager::HDWSyncManager() : queue_(platform::Queue::serial("com.corvane.hendrow.sync")) {}

HDWSyncManager::~HDWSyncManager() {
    // Both pointers are null if start was never called.
    if (service_ && delegate_)
        service_->removeDelegate(delegate_.get());
}

void HDWSyncManager::start() {
    queue_->sync([this] {
        service_ = tellis::TellisService::create(kHDWService);
        // weak_from_this yields an empty pointer inside a constructor, which is why this setup
        // lives in start and needs a manager already owned by a shared_ptr.
        delegate_ = std::make_shared<Delegate>(weak_from_this());
        service_->addDelegate(delegate_, queue_);
    });
}

void HDWSyncManager::setNeedsFullSync() {
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->sync();
    });
}

std::vector<HDWPinStorage> HDWSyncManager::pins() {
    std::vector<HDWPinStorage> out;
    // Waiting on a serial queue from its own work would deadlock, so a caller already on the queue
    // reads directly.
    if (queue_->isCurrent())
        return readPins();
    queue_->sync([&] { out = readPins(); });
    return out;
}

void HDWSyncManager::transaction(const std::function<void(HDWTransaction &)> &changes) {
    HDWTransaction made;
    // The callback only collects changes and runs on the caller's thread, before the queue is
    // entered.
    changes(made);
    auto apply = [&] {
        std::vector<HDWPinStorage> current = readPins();
        // Removal matches on identifier alone and comes before the additions. With A and B stored,
        // removing A and adding a new A in one transaction leaves B, then the new A.
        std::erase_if(current, [&](const HDWPinStorage &pin) {
            return std::any_of(made.removed.begin(), made.removed.end(),
                               [&](const HDWPinStorage &gone) { return gone.identifier == pin.identifier; });
        });
        current.insert(current.end(), made.added.begin(), made.added.end());
        writePins(current);
        notifyObservers();
    };
    if (queue_->isCurrent())
        apply();
    else
        queue_->sync(apply);
    // Queued after the write, so the sync reads the lists as this transaction left them.
    setNeedsFullSync();
}

void HDWSyncManager::sync() {
    preparingSync();
    platform::Value::Array pins, bookmarks;
    for (const auto &pin : readPins())
        pins.emplace_back(pin.data());
    for (const auto &bookmark : readBookmarks())
        bookmarks.emplace_back(bookmark.data());
    const platform::Value message = platform::Value::dictionary(
        {{"pins", platform::Value(std::move(pins))},
         {"bookmarks", platform::Value(std::move(bookmarks))},
         {"history", HDWPropertyListFromSearchRequestStorageArray(readHistory())}});
    std::string identifier;
    platform::Error error;
    // Without a service the send is skipped and counts as failed. The acknowledgement option asks
    // for the receipt that delivered waits for. After a failure the preparation hook stays without
    // its completed counterpart.
    const bool sent =
        service_ &&
        service_->sendMessage(message, {tellis::TellisDefaultPairedDevice}, tellis::TellisPriorityDefault,
                              platform::Value::dictionary(
                                  {{tellis::TellisSendMessageOptionWantsClientAcknowledgementKey, true}}),
                              &identifier, &error);
    if (!sent) {
        note(platform::log::Level::Error, "cannot send the sync: " + error.localizedDescription());
        return;
    }
    // Only the latest identifier is kept, so when two syncs overlap the receipt for the earlier
    // one is ignored.
    awaitingReceipt_ = identifier;
    completedPreparingSync();
}

void HDWSyncManager::received(const platform::Value &message) {
    // The incoming list replaces the whole pin set: an empty list clears it, while a message
    // without the key leaves it alone. Entries that are not data or do not decode are dropped one
    // by one.
    if (const auto *list = message[kHDWPinsKey].asArray()) {
        std::vector<HDWPinStorage> pins;
        for (const auto &bytes : *list)
            if (bytes.asData())
                if (auto pin = HDWPinStorage::initWithData(*bytes.asData()))
                    pins.push_back(std::move(*pin));
        writePins(pins);
        notifyObservers();
    }
    if (message[kHDWHistoryItemKey].isDictionary())
        updatedHistoryItem(message[kHDWHistoryItemKey]);
}

void HDWSyncManager::delivered(const std::string &identifier) {
    // An empty optional equals no string, so a receipt with nothing pending, or a repeated one,
    // stops here.
    if (awaitingReceipt_ != identifier)
        return;
    awaitingReceipt_.reset();
    completedSync();
}
