// Migration statuses, notifications and simulated crashes.
#include <Driftvault/migration.h>

#include <Driftvault/log.h>
#include <Driftvault/record.h>

#include <foundation/log.h>
#include <foundation/preferences.h>
#include <xpc/notify.h>

#include <mutex>

namespace Driftvault {

namespace {

// Keeps a status number per DSID in a single dictionary preference, posts notifications and
// reports simulated crashes. Changes copy the whole dictionary, edit it and store it back under
// one mutex; recording and notifying follow once the mutex is free.
std::mutex &migrationMutex() {
    static auto *shared = new std::mutex;
    return *shared;
}

// A stored value of another type counts as no statuses, and the next store replaces it.
platform::Value::Dictionary statuses() {
    auto value = platform::preferences::copyValue(kMigrationStatusKey, kDriftvaultDomain);
    if (value && value->isDictionary())
        return *value->asDictionary();
    return {};
}

void storeStatuses(const platform::Value::Dictionary &all) {
    std::optional<platform::Value> value;
    if (!all.empty())
        value = platform::Value(all);
    (void)platform::preferences::setValue(kMigrationStatusKey, value, kDriftvaultDomain);
    platform::preferences::synchronize(kDriftvaultDomain);
}

} // namespace

void DVTSetMigrationStatusForDSIDAndShouldNotify(const std::string &dsid, int64_t status, bool notify) {
    {
        // The lock spans reading and storing. Otherwise two threads setting "1" and "2" could
        // start from the same copy, and the later store would drop the other's status.
        std::lock_guard lock(migrationMutex());
        auto all = statuses();
        all[dsid] = platform::Value(status);
        storeStatuses(all);
    }
    DVTRecord("migration status " + dsid + " = " + std::to_string(status) + (notify ? " (notify)" : ""));
    // Posting after the store lets a receiver that looks the status up find the new value.
    if (notify)
        DVTPostNotification(kMigrationStatusDidChangeNotification);
}

void DVTUnsetMigrationStatusForDSIDInPref(const std::string &dsid) {
    {
        std::lock_guard lock(migrationMutex());
        auto all = statuses();
        all.erase(dsid);
        storeStatuses(all);
    }
    DVTRecord("migration status " + dsid + " removed");
}

std::optional<int64_t> DVTMigrationStatusForDSID(const std::string &dsid) {
    std::lock_guard lock(migrationMutex());
    auto all = statuses();
    auto it = all.find(dsid);
    if (it == all.end())
        return std::nullopt;
    // A stored status that is not an integer also comes back as no value.
    return it->second.asInt64();
}

std::string DVTNotifyNameForAccountDidStartUsingUbiquityNotification() {
    return "com.corvane.driftvault.account.didStartUsingUbiquity";
}

void DVTPostNotification(const std::string &name) {
    platform::xpc::notify::post(name);
    DVTRecord("posted " + name);
}

void DVTSimulateCrash(const std::string &reason, uint32_t *flagWord) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // A nonzero word means already reported: a word of 0 is set to 1 by the first report, and
    // later calls with it only log a notice. With a null pointer there is nothing to remember, so
    // each call reports.
    if (flagWord && *flagWord != 0) {
        platform::log::toSystemLog(platform::log::Level::Notice, "Driftvault",
                                   "simulated crash already reported: " + reason);
        return;
    }
    if (flagWord)
        *flagWord = 1;
    platform::log::toSystemLog(platform::log::Level::Critical, "Driftvault", "simulated crash: " + reason);
    DVTRecord("crash report: " + reason);
}

} // namespace Driftvault
