// Live connections of the process and what is done for all of them at once.
#include "connection_registry.h"

#include <Tablora/connection.h>
#include <Tablora/log.h>

#include <dispatch/source.h>
#include <foundation/error.h>

#include <sqlite3.h>

#include <cstdio>
#include <unordered_set>

namespace Tablora {

namespace {

// Tracks the open connections by raw pointer and ties the memory-pressure source to their number.
// Setup creates the source without starting it; the first connection added resumes it and the last
// one removed suspends it, with resumed keeping those calls paired. One mutex guards the set, the
// flag and the pressure handler's walk, so a connection must be removed before it is destroyed,
// and removal waits for a running walk to end. Setup has to come before the first add for that add
// to start the source.
struct Registry {
    std::mutex lock;
    std::unordered_set<TBQConnection *> live;
    std::shared_ptr<platform::MemoryPressureSource> pressure;
    bool resumed = false;
};

Registry &reg() {
    static Registry *r = new Registry(); // lives for the process: connections may die at exit
    return *r;
}

void sqliteLog(void *, int rc, const char *message) {
    if (!TBQHasLogHandler())
        return;
    // Extended codes carry the primary one in the low byte: SQLITE_WARNING_AUTOINDEX, 284, gives
    // 28, SQLITE_WARNING. The full code still goes into the message.
    int primary = rc & 0xff;
    if (rc == SQLITE_OK)
        TBQLog(kLogNotice, __func__, __FILE__, __LINE__, std::string("SQLite: ") + message);
    else if (primary == SQLITE_SCHEMA)
        TBQLog(kLogDebug, __func__, __FILE__, __LINE__, "SQLite[" + std::to_string(rc) + "]: " + message);
    else if (primary == SQLITE_WARNING)
        TBQLog(kLogWarning, __func__, __FILE__, __LINE__, "SQLite[" + std::to_string(rc) + "]: " + message);
    else
        TBQLog(kLogError, __func__, __FILE__, __LINE__, "SQLite[" + std::to_string(rc) + "]: " + message);
}

} // namespace

namespace registry {

void setUpClass() {
    // sqlite3_config is not thread-safe and works only before SQLite initialises, so it must run
    // once, ahead of the first open.
    static std::once_flag once;
    std::call_once(once, [] {
        // Fails harmlessly when another library already initialised SQLite in this process.
        sqlite3_config(SQLITE_CONFIG_LOG, sqliteLog, nullptr);
        auto &r = reg();
        r.pressure = platform::MemoryPressureSource::make(
            platform::MemoryPressureSource::Warning | platform::MemoryPressureSource::Critical,
            platform::Queue::global(platform::QoS::UserInteractive));
        r.pressure->setEventHandler([] {
            auto &rr = reg();
            std::lock_guard lock(rr.lock);
            for (auto *c : rr.live)
                if (c->dbHandle())
                    sqlite3_db_release_memory(c->dbHandle());
        });
    });
}

void add(TBQConnection *c) {
    auto &r = reg();
    std::lock_guard lock(r.lock);
    r.live.insert(c);
    if (!r.resumed && r.pressure) {
        r.pressure->resume();
        r.resumed = true;
    }
}

void remove(TBQConnection *c) {
    auto &r = reg();
    std::lock_guard lock(r.lock);
    r.live.erase(c);
    if (r.live.empty()) {
        // Asks for up to 1 GiB, in effect whatever can be freed. SQLite does this only when built
        // with SQLITE_ENABLE_MEMORY_MANAGEMENT; otherwise the call does nothing.
        sqlite3_release_memory(1 << 30);
        if (r.resumed && r.pressure) {
            r.pressure->suspend();
            r.resumed = false;
        }
    }
}

// debugDescription() runs with the mutex held, and the mutex is not recursive, so it must not call
// back into the registry.
std::string listing() {
    auto &r = reg();
    std::lock_guard lock(r.lock);
    std::string out;
    for (auto *c : r.live)
        out += "\n > " + c->debugDescription();
    return out;
}

} // namespace registry

void assertionFailed(const std::string &text) {
    platform::raise(platform::kInternalInconsistencyException, text);
}

std::string addressOf(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

} // namespace Tablora
