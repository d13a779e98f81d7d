// HDWSyncManager: the maps-support framework's exchange of pins, bookmarks and history with the
// paired wrist device over the messaging service "com.corvane.private.tinsmel.hendrow". A subclass
// supplies the files (the read and write hooks) and hears how a sync goes.
//
// Invariants:
// - One dictionary per sync ({"pins", "bookmarks", "history"}), sent with a delivery receipt: the
//   sync is "preparing" before it is built, has "completed preparing" once the daemon accepted it
//   and "completed" when the wrist's receipt comes. A sync that could not be sent ends preparing
//   without completing preparing, logged.
// - Changes the wrist sends come back through writePins (then notifyObservers) and
//   updatedHistoryItem.
// - Hooks run on the manager's queue, one at a time.
#pragma once

#include <Hendrow/records.h>

#include <Tellis/service.h>
#include <dispatch/queue.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char *kHDWService = "com.corvane.private.tinsmel.hendrow";

class HDWTransaction {
public:
    std::vector<HDWPinStorage> removed, added;
};

class HDWSyncManager : public std::enable_shared_from_this<HDWSyncManager> {
public:
    HDWSyncManager();
    virtual ~HDWSyncManager();
    HDWSyncManager(const HDWSyncManager &) = delete;
    HDWSyncManager &operator=(const HDWSyncManager &) = delete;

    // Opens the service; call once the object is owned by a shared pointer.
    void start();
    // Queues a sync of everything.
    void setNeedsFullSync();
    std::vector<HDWPinStorage> pins();
    // Runs `changes` with a transaction; its removals and additions are written as one, then
    // observers are told and a sync follows.
    void transaction(const std::function<void(HDWTransaction &)> &changes);
    void addPin(const HDWPinStorage &pin, HDWTransaction &transaction) { transaction.added.push_back(pin); }
    void removePin(const HDWPinStorage &pin, HDWTransaction &transaction) {
        transaction.removed.push_back(pin);
    }

    const platform::QueueRef &queue() const { return queue_; }

protected:
    virtual std::vector<HDWBookmarkStorage> readBookmarks() = 0;
    virtual std::vector<HDWPinStorage> readPins() = 0;
    virtual std::vector<HDWSearchRequestStorage> readHistory() = 0;
    virtual void writeBookmarks(const std::vector<HDWBookmarkStorage> &bookmarks) = 0;
    virtual void writePins(const std::vector<HDWPinStorage> &pins) = 0;
    virtual void writeHistory(const std::vector<HDWSearchRequestStorage> &history) = 0;
    virtual void preparingSync() {}
    virtual void completedPreparingSync() {}
    virtual void completedSync() {}
    virtual void notifyObservers() {}
    virtual void updatedHistoryItem(const HDWSearchRequestStorage &) {}

private:
    class Delegate;
    void sync();
    void received(const platform::Value &message);
    void delivered(const std::string &identifier);

    platform::QueueRef queue_;
    std::shared_ptr<tellis::TellisService> service_;
    std::shared_ptr<Delegate> delegate_;
    std::optional<std::string> awaitingReceipt_; // queue only
};
