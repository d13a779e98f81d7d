// The test seams, over the library's own stores and loader.
#include <Tallyhold/testing.h>

#include <Tallyhold/power_log.h>

#include "analytics_rows.h"
#include "database.h"
#include "power_log_loader.h"
#include "stores.h"

#include <foundation/device_root.h>
#include <foundation/files.h>
#include <foundation/path.h>
#include <foundation/plist.h>

#include <testing/seams.h>

#include <cerrno>
#include <fstream>

namespace Tallyhold::testkit {

namespace {

// Inserts leave the id to SQLite, which picks one above the largest present, so ordering by id
// gives the order of logging even when times are equal.
platform::Result<std::vector<PowerLogEvent>> eventsOf(detail::Database &db) {
    std::vector<PowerLogEvent> events;
    PLATFORM_TRY(
        db.run("SELECT time, client, name, payload FROM events ORDER BY id", {}, [&](const detail::Row &row) {
            auto payload = platform::plist::readValue(row.data(3));
            // A payload that cannot be decoded becomes an empty Value, so one bad row does not
            // hide the other events.
            events.push_back({row.real(0), static_cast<int32_t>(row.integer(1)), row.text(2),
                              payload ? *payload : platform::Value()});
        }));
    return events;
}

// Expects a count(*) statement, which yields exactly one row even on an empty table; only its
// first column is read.
platform::Result<int64_t> count(detail::Database &db, const char *sql) {
    int64_t n = 0;
    PLATFORM_TRY(db.run(sql, {}, [&](const detail::Row &row) { n = row.integer(0); }));
    return n;
}

} // namespace

// Resetting the loader also restores the real entry name and zeroes the load count. Store files
// stay on disk; only the cached connections are dropped.
void reset() {
    detail::resetPowerLogModule();
    detail::clearCannedPowerLogAnswers();
    detail::closeStores();
}

// Every test environment turns these seams off when its test ends.
const bool kResetRegistered = testing_support::seams::registerReset("Tallyhold", &reset);

platform::Status seedScalar(std::string_view key, int64_t day, int64_t value) {
    PLATFORM_TRY_ASSIGN(auto db, detail::analyticsStore());
    return detail::setScalar(*db, key, day, value);
}

// Values are pushed one by one into the row of that key and day: {30, 31} leaves one row with a
// count of 2. An empty list adds nothing, and a failure midway keeps the values already pushed.
platform::Status seedDistribution(std::string_view key, int64_t day, std::initializer_list<double> values) {
    PLATFORM_TRY_ASSIGN(auto db, detail::analyticsStore());
    for (double value : values)
        PLATFORM_TRY(detail::pushDistributionValue(*db, key, day, value));
    return {};
}

// Asking for counts opens both stores, so their files and tables exist afterwards even if nothing
// was logged.
platform::Result<RowCounts> rowCounts() {
    PLATFORM_TRY_ASSIGN(auto analytics, detail::analyticsStore());
    PLATFORM_TRY_ASSIGN(auto powerLog, detail::powerLogStore());
    RowCounts counts;
    PLATFORM_TRY_ASSIGN(counts.scalars, count(*analytics, "SELECT count(*) FROM scalars"));
    PLATFORM_TRY_ASSIGN(counts.distributions, count(*analytics, "SELECT count(*) FROM distributions"));
    PLATFORM_TRY_ASSIGN(counts.events, count(*powerLog, "SELECT count(*) FROM events"));
    PLATFORM_TRY_ASSIGN(counts.batterySamples, count(*powerLog, "SELECT count(*) FROM battery_samples"));
    return counts;
}

// The time is the caller's, not the clock's, so samples can be placed at any moment.
platform::Status seedBatterySample(platform::Date time, int64_t fullChargeCapacity) {
    PLATFORM_TRY_ASSIGN(auto db, detail::powerLogStore());
    return db->run("INSERT INTO battery_samples (time, full_charge_capacity) VALUES (?1, ?2)",
                   {time.unixSeconds(), fullChargeCapacity});
}

platform::Result<std::vector<PowerLogEvent>> powerLogEvents() {
    PLATFORM_TRY_ASSIGN(auto db, detail::powerLogStore());
    return eventsOf(*db);
}

platform::Result<std::vector<PowerLogEvent>> powerLogEventsInCopy(std::string_view devicePath) {
    PLATFORM_TRY_ASSIGN(std::string host, platform::device::hostPath(devicePath));
    // Opened directly rather than through openStore(), so the copy never enters the connection
    // cache and its connection belongs to this call alone.
    PLATFORM_TRY_ASSIGN(auto db, detail::Database::open(host, ""));
    return eventsOf(*db);
}

platform::Status installPowerLogModule() {
    const std::string target = powerlog::kPowerLogModulePath;
    PLATFORM_TRY(platform::files::createFolder(platform::deletingLastPathComponent(target)));
    // The built module lies outside the device root, so it is read by its host path.
    std::ifstream built(TALLYHOLD_POWERLOG_MODULE_FILE, std::ios::binary | std::ios::ate);
    // Opening with `ate` puts the position at the end, so tellg() is the file's size; the buffer
    // is sized from it, and the read needs the seek back to 0.
    platform::Data module(built ? static_cast<size_t>(built.tellg()) : 0);
    built.seekg(0);
    // A module that is missing, empty or cut short while reading is reported as ENOENT with the
    // build path, before anything is written to the target.
    if (module.empty() ||
        !built.read(reinterpret_cast<char *>(module.data()), static_cast<std::streamsize>(module.size())))
        return platform::Error::posix(ENOENT, TALLYHOLD_POWERLOG_MODULE_FILE);
    return platform::files::writeAtomically(target, module, 0755);
}

// Removes only the file. A module already loaded keeps answering from its cached entry until
// reset().
platform::Status dropPowerLogModule() { return platform::files::removeItem(powerlog::kPowerLogModulePath); }

void dropPowerLogEntryPoint(bool dropped) { detail::setPowerLogEntryPointDropped(dropped); }

int powerLogModuleLoads() { return detail::powerLogModuleLoads(); }

// Passing nullopt makes the query answer none; it does not take the canned answer away, which
// reset() does.
void cannedAnswer(std::string_view query, std::optional<platform::Value::Dictionary> answer) {
    detail::setCannedPowerLogAnswer(query, std::move(answer));
}

void controlSafeLogFile(const SafeLogFile &behaviour) {
    using Answer = detail::SafeLogFileControl::Answer;
    // Indexed by the number of the public enumerator, so the order must follow
    // SafeLogFile::Answer: RequestedPath is 0, OtherPath 1 and None 2. A change to that enum has
    // to be repeated here.
    const Answer answers[] = {Answer::RequestedPath, Answer::OtherPath, Answer::None};
    detail::setSafeLogFileControl(detail::SafeLogFileControl{
        behaviour.writesSnapshot, answers[static_cast<int>(behaviour.answer)], behaviour.otherPath});
}

} // namespace Tallyhold::testkit
