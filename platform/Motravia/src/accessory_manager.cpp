// The accessory file, its readers and its writers.
#include <Motravia/accessory_manager.h>

#include <xpc/notify.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/folder_lock.h>
#include <foundation/plist.h>

#include <algorithm>

namespace Motravia {

using platform::Value;

namespace {

// Keeps the attached accessories in one property list file and tells running managers when it
// changes. Writers go through changeAccessories, which reads, edits and rewrites the file under a
// folder lock and then posts a notification. A started manager answers that notification by
// rereading the file, comparing it with its own copy and calling its delegate for the differences.
// That copy, accessories_, is shared between threads and guarded by mutex_ once the manager has
// started.
platform::Status writeAccessories(const std::vector<MVKVehicleAccessory> &accessories) {
    Value list = Value::array();
    for (const auto &a : accessories)
        list.append(a.propertyList());
    auto bytes =
        platform::plist::write(Value::dictionary({{"accessories", list}}), platform::plist::Format::XML);
    if (!bytes.ok())
        return platform::Status(bytes.error());
    return platform::files::writeAtomically(kMVKAccessoriesFile, *bytes);
}

// Changes the file under its folder's lock, then tells the managers.
template <typename Change> platform::Status changeAccessories(Change change) {
    // The status lives outside the block so that the folder lock is released before the
    // notification is posted. Managers that wake up then find the new file already in place.
    platform::Status status;
    {
        (void)platform::files::createFolder("/var/db/motravia");
        auto folder = platform::device::hostPath("/var/db/motravia");
        if (!folder.ok())
            return platform::Status(folder.error());
        platform::files::FolderLock lock(*folder);
        // Read again under the lock, so a change is applied to the latest list. Two writers
        // working from older copies would each drop the other's accessory.
        auto accessories = MVKVehicleAccessoryManager::readAccessories();
        // A change that returns false leaves the file untouched and posts nothing. The update and
        // detach methods use this for an accessory that is not in the list.
        if (!change(accessories))
            return platform::Status(platform::Error("com.corvane.motravia", 3));
        status = writeAccessories(accessories);
    }
    if (status.ok())
        platform::xpc::notify::post(kMVKAccessoriesDidChangeNotification);
    return status;
}

} // namespace

MVKVehicleAccessoryManager::MVKVehicleAccessoryManager(MVKVehicleAccessoryManagerDelegate delegate,
                                                       platform::QueueRef queue)
    : delegate_(std::move(delegate)), queue_(queue ? std::move(queue) : platform::Queue::main()) {}

// A shared pointer must own the manager before start() runs, because weak_from_this() is empty
// until then and the notification handler would do nothing.
std::shared_ptr<MVKVehicleAccessoryManager>
MVKVehicleAccessoryManager::create(MVKVehicleAccessoryManagerDelegate delegate, platform::QueueRef queue) {
    auto manager = std::make_shared<MVKVehicleAccessoryManager>(std::move(delegate), std::move(queue));
    manager->start();
    return manager;
}

void MVKVehicleAccessoryManager::start() {
    // Loaded directly and not through refresh(), so accessories that are already attached cause no
    // connect callbacks.
    accessories_ = readAccessories();
    std::weak_ptr<MVKVehicleAccessoryManager> weak = weak_from_this();
    platform::xpc::notify::registerDispatch(kMVKAccessoriesDidChangeNotification, &token_, queue_,
                                            [weak](int) {
                                                // The handler holds only a weak reference, so the
                                                // registration does not keep the manager alive. The
                                                // locked pointer keeps it alive until refresh()
                                                // returns.
                                                if (auto self = weak.lock())
                                                    self->refresh();
                                            });
}

MVKVehicleAccessoryManager::~MVKVehicleAccessoryManager() {
    if (token_ >= 0)
        platform::xpc::notify::cancel(token_);
}

// Returns a copy made under the mutex, which the caller can walk while refresh() replaces the
// list.
std::vector<MVKVehicleAccessory> MVKVehicleAccessoryManager::connectedVehicleAccessories() const {
    std::lock_guard lock(mutex_);
    return accessories_;
}

std::optional<MVKVehicleAccessory>
MVKVehicleAccessoryManager::vehicleAccessoryForQuorvelConnectionIdentifier(uint32_t identifier) const {
    std::lock_guard lock(mutex_);
    for (const auto &a : accessories_)
        if (a.connectionIdentifier == identifier)
            return a;
    return std::nullopt;
}

// Going from {A, B} to {B, C} reports A as disconnected, then C as connected, and B as updated
// only if one of its values differs. Disconnects are reported before connects and updates.
void MVKVehicleAccessoryManager::refresh() {
    std::vector<MVKVehicleAccessory> now = readAccessories();
    std::vector<MVKVehicleAccessory> before;
    {
        // The mutex covers only the swap. The callbacks below work on local copies, so a delegate
        // may call back into this manager without deadlock and will see the new list.
        std::lock_guard lock(mutex_);
        before = accessories_;
        accessories_ = now;
    }
    for (const auto &old : before)
        if (std::find(now.begin(), now.end(), old) == now.end() && delegate_.accessoryDidDisconnect)
            delegate_.accessoryDidDisconnect(old);
    for (const auto &a : now) {
        // The search matches by identity, and sameValues() then looks for changes. An accessory
        // with the same serial whose connection identifier goes from 4 to 9 is therefore an
        // update, not a disconnect and a connect.
        auto was = std::find(before.begin(), before.end(), a);
        if (was == before.end()) {
            if (delegate_.accessoryDidConnect)
                delegate_.accessoryDidConnect(a);
        } else if (!was->sameValues(a) && delegate_.accessoryDidUpdate) {
            delegate_.accessoryDidUpdate(a);
        }
    }
}

// A missing or unreadable file counts as no accessories. An entry that does not parse is skipped
// and the rest are kept.
std::vector<MVKVehicleAccessory> MVKVehicleAccessoryManager::readAccessories() {
    std::vector<MVKVehicleAccessory> out;
    auto bytes = platform::files::readFile(kMVKAccessoriesFile);
    if (!bytes.ok())
        return out;
    auto value = platform::plist::readValue(*bytes);
    if (!value.ok())
        return out;
    if (const Value::Array *list = (*value)["accessories"].asArray())
        for (const Value &item : *list)
            if (auto a = MVKVehicleAccessory::fromPropertyList(item))
                out.push_back(*a);
    return out;
}

platform::Status MVKVehicleAccessoryManager::attach(const MVKVehicleAccessory &accessory) {
    auto status = changeAccessories([&](std::vector<MVKVehicleAccessory> &list) {
        // Dropping equal entries first means that attaching an accessory again replaces it and
        // moves it to the end, without a duplicate.
        std::erase(list, accessory);
        list.push_back(accessory);
        return true;
    });
    if (status.ok())
        platform::xpc::notify::post(kMVKMotrelAttachedNotification);
    return status;
}

platform::Status MVKVehicleAccessoryManager::update(const MVKVehicleAccessory &accessory) {
    return changeAccessories([&](std::vector<MVKVehicleAccessory> &list) {
        // Replaces the entry in its place in the list, and fails when the accessory was not
        // attached.
        auto it = std::find(list.begin(), list.end(), accessory);
        if (it == list.end())
            return false;
        *it = accessory;
        return true;
    });
}

// False means either that nothing matched or that the file could not be changed; the caller cannot
// tell which.
bool MVKVehicleAccessoryManager::detach(const MVKVehicleAccessory &accessory) {
    return changeAccessories(
               [&](std::vector<MVKVehicleAccessory> &list) { return std::erase(list, accessory) > 0; })
        .ok();
}

} // namespace Motravia
