/*
 * Hands out shared connections to the two SQLite stores, opening each on first use. Callers go
 * through analyticsStore() or powerLogStore(), which give openStore() a fixed path and the kind
 * that picks the schema. The cache is keyed by host path and belongs to one device root: a call
 * that finds another root empties it first. One mutex covers lookup and opening, so two threads
 * cannot open the same store twice.
 */
#include "stores.h"

#include <Tallyhold/analytics.h>
#include <Tallyhold/power_log.h>

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>

#include <map>
#include <mutex>
#include <string>

namespace Tallyhold::detail {

namespace {

// One row per key and day; WITHOUT ROWID keeps each row in the primary-key b-tree that every
// upsert and prefix scan walks.
const char *kAnalyticsSchema =
    "CREATE TABLE IF NOT EXISTS scalars (key TEXT NOT NULL, day INTEGER NOT NULL, value INTEGER NOT NULL,"
    " PRIMARY KEY (key, day)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS distributions (key TEXT NOT NULL, day INTEGER NOT NULL,"
    " count INTEGER NOT NULL, sum REAL NOT NULL, sum_of_squares REAL NOT NULL, min REAL NOT NULL,"
    " max REAL NOT NULL, PRIMARY KEY (key, day)) WITHOUT ROWID;";

// Times are Unix seconds of the platform clock; payloads are binary property lists.
const char *kPowerLogSchema =
    "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, time REAL NOT NULL, client INTEGER NOT NULL,"
    " name TEXT NOT NULL, payload BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS battery_samples (id INTEGER PRIMARY KEY, time REAL NOT NULL,"
    " full_charge_capacity INTEGER NOT NULL);";

struct Connections {
    std::mutex mutex;
    std::string root;
    std::map<std::string, std::shared_ptr<Database>> byHostPath;
};

Connections &connections() {
    static auto *shared = new Connections;
    return *shared;
}

} // namespace

// The kind matters only when the file is first opened; a cached connection is returned without
// looking at it. A failure caches nothing, so the next call tries again.
platform::Result<std::shared_ptr<Database>> openStore(StoreKind kind, std::string_view devicePath) {
    Connections &c = connections();
    std::lock_guard lock(c.mutex);
    std::string root = platform::device::root();
    if (root != c.root) {
        // This drops only the cache's references: a caller still holding a shared_ptr keeps its
        // old connection until it lets go.
        c.byHostPath.clear();
        c.root = root;
    }
    PLATFORM_TRY_ASSIGN(std::string host, platform::device::hostPath(devicePath));
    auto found = c.byHostPath.find(host);
    if (found != c.byHostPath.end())
        return found->second;
    // SQLite creates a missing file but not its folder, so the folder has to exist before the
    // open.
    PLATFORM_TRY(platform::files::createFolder(platform::deletingLastPathComponent(devicePath)));
    PLATFORM_TRY_ASSIGN(
        std::unique_ptr<Database> opened,
        Database::open(host, kind == StoreKind::Analytics ? kAnalyticsSchema : kPowerLogSchema));
    std::shared_ptr<Database> db = std::move(opened);
    c.byHostPath.emplace(host, db);
    return db;
}

platform::Result<std::shared_ptr<Database>> analyticsStore() {
    return openStore(StoreKind::Analytics, kAnalyticsStorePath);
}

platform::Result<std::shared_ptr<Database>> powerLogStore() {
    return openStore(StoreKind::PowerLog, powerlog::kPowerLogStorePath);
}

// Clearing the root as well returns the cache to its initial state.
void closeStores() {
    Connections &c = connections();
    std::lock_guard lock(c.mutex);
    c.byHostPath.clear();
    c.root.clear();
}

} // namespace Tallyhold::detail
