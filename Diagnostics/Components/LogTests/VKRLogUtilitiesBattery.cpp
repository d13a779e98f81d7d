// The battery side of the log utilities: the gas gauge from the registry and the power log, and
// the analytics counters of the last days.
#include "VKRLogUtilities.h"

#include <VKRLogging.h>

#include <Tallyhold/analytics_store.h>
#include <Tallyhold/power_log.h>

#include <foundation/date_format.h>

#include <registry/registry.h>

#include <cmath>

namespace Diagnostics {

namespace {

using platform::Value;

// Accepts a null dictionary so that lookups can be chained: a key missing at one depth gives null
// for the whole chain.
const Value *level(const Value *dictionary, std::string_view key) {
    return dictionary ? dictionary->find(key) : nullptr;
}

// A number's integer value (a real truncated toward zero); -1 for anything else or nothing.
int64_t integerValue(const Value *value) {
    if (!value || !value->isNumber())
        return -1;
    if (auto integer = value->asInt64())
        return *integer;
    double real = value->asDouble().value_or(-1);
    // Converting a double outside the int64 range is undefined, so values near the limit of about
    // 9.22e18, infinities and NaN give -1 instead. 4321.9 becomes 4321.
    if (!std::isfinite(real) || real >= 9.2e18 || real <= -9.2e18)
        return -1;
    return static_cast<int64_t>(real);
}

} // namespace

std::string VKRLogUtilities::getLifetimeDataRaw() {
    registry::Handle service = registry::matchingService(registry::serviceMatching("CorvaneARMPMUCharger"));
    if (!service)
        return "";
    Value::Dictionary properties;
    registry::KernReturn read = registry::entryProperties(service, properties);
    // Released before the result is checked, so the failure path does not leak the handle; the
    // properties are already in their own dictionary.
    registry::release(service);
    if (read != registry::kSuccess)
        return "";
    Value all(std::move(properties));
    // Walks BatteryData, LifetimeData, Raw. A missing step gives the same empty text as a missing
    // service.
    const Value *raw = level(level(all.find("BatteryData"), "LifetimeData"), "Raw");
    return raw ? raw->description() : "";
}

std::optional<Value::Dictionary> VKRLogUtilities::getMaxMinAvgCapacityOfPowerLog() {
    return Tallyhold::powerlog::query(Tallyhold::powerlog::kPowerLogQueryCategory,
                                      Tallyhold::powerlog::kBatteryQueryForCapacity);
}

std::optional<Value::Dictionary> VKRLogUtilities::getGasGaugeData() {
    Value::Dictionary gauge;
    // Always set, with an empty text when there is no raw data; it does not decide whether the
    // gauge can be read.
    gauge["lifetimeDataRaw"] = getLifetimeDataRaw();
    Value::Dictionary matching = registry::serviceMatching("IOPMPowerSource");
    // Narrows the match to the built-in power source, so another source of the same class is not
    // taken.
    matching[registry::kPropertyMatchKey] = Value::dictionary({{"built-in", true}});
    registry::Handle source = registry::matchingService(matching);
    if (!source) {
        VKRLogf(kVKRLogError, "Could not find the %s service", "IOPMPowerSource");
        return std::nullopt;
    }
    Value::Dictionary properties;
    registry::KernReturn read = registry::entryProperties(source, properties);
    registry::release(source);
    if (read != registry::kSuccess) {
        VKRLog().log(kVKRLogError, "Could not create properties");
        return std::nullopt;
    }
    Value all(std::move(properties));
    // Values the registry lacks are left out of the answer and not set to null.
    if (const Value *nominal = all.find("NominalChargeCapacity"))
        gauge["nominalChargeCapacity"] = *nominal;
    // Pairs of registry name and answer name: "MaxCapacity" under BatteryData is published as
    // "fullChargeCapacity".
    static const std::pair<const char *, const char *> kBatteryKeys[] = {
        {"MaxCapacity", "fullChargeCapacity"},
        {"CycleCount", "cycleCount"},
        {"DesignCapacity", "designCapacity"}};
    const Value *battery = all.find("BatteryData");
    for (const auto &[from, to] : kBatteryKeys)
        if (const Value *value = level(battery, from))
            gauge[to] = *value;
    // The power log is optional: without its answer the three statistics are absent and the gauge
    // is still returned. With an answer all three keys are set, -1 standing for one that is
    // missing or not a number.
    if (auto capacity = getMaxMinAvgCapacityOfPowerLog()) {
        Value answer(std::move(*capacity));
        for (const char *key : {"fullChargeCapacityMax", "fullChargeCapacityMin", "fullChargeCapacityAvg"}) {
            const Value *value = answer.find(key);
            gauge[key] = integerValue(value);
        }
    }
    return gauge;
}

Value::Dictionary VKRLogUtilities::collectAggregatedData() {
    // Held for the whole gathering, so a second caller waits here and then finds the stored
    // dictionary below. mutex_ is taken only briefly, always after this one.
    std::lock_guard reading(readMutex_);
    {
        std::lock_guard lock(mutex_);
        if (tallyholdDictionary_)
            return *tallyholdDictionary_;
    }
    // Maps each counter key to a dictionary of day text and value. It stays empty when the store
    // does not open, and is kept in that form too.
    Value result = Value::dictionary();
    auto store = Tallyhold::AnalyticsStore::open();
    if (store.ok()) {
        int64_t today = store->currentDay();
        // Turns a day number into its text. The day count is multiplied out to Unix seconds and
        // formatted in UTC, so the device's time zone cannot shift it to a neighbouring day.
        auto dateOf = [](int64_t day) {
            return platform::formatDate(
                platform::Date::fromUnixSeconds(static_cast<double>(day * Tallyhold::kSecondsPerDay)),
                "yyyy-MM-dd", platform::Locale::posix(), platform::TimeZone::utc());
        };
        // Finds or creates the dictionary of one key. The reference points into result, so callers
        // use it at once and do not keep it across another insertion.
        auto entry = [&](const std::string &key) -> Value & {
            Value *row = result.find(key);
            if (!row || !row->isDictionary()) {
                (*result.asDictionary())[key] = Value::dictionary();
                // Looked up again because the pointer from before the insertion was null or
                // pointed at the replaced value.
                row = result.find(key);
            }
            return *row;
        };
        for (const char *prefix :
             {"com.corvane.ubiquity", "com.corvane.power.wake_reasons", "com.corvane.cltm.Temperature",
              "netstats.counts.TCP.*.KB", "com.corvane.lumvex"}) {
            // With today at 100 this asks for days 85 to 100. A prefix whose query fails is
            // skipped and the others still count.
            auto rows = store->scalarRows(prefix, today - 15, today);
            if (!rows.ok())
                continue;
            for (const auto &row : *rows) {
                // Searching from position 0 for a match at 0 is a starts-with test. Values of
                // these two families are divided by 1024, so 2048 is stored as 2; others stay as
                // they are.
                bool inKiB = row.key.rfind("netstats", 0) == 0 || row.key.rfind("com.corvane.lumvex", 0) == 0;
                (*entry(row.key).asDictionary())[dateOf(row.day)] = inKiB ? row.value / 1024 : row.value;
            }
        }
        // Runs after the scalar rows, so where both have a value for the same key and day, the
        // distribution's dictionary replaces the plain number.
        if (auto rows = store->distributionRows("com.corvane.cltm.Temperature", today - 15, today); rows.ok())
            for (const auto &row : *rows)
                (*entry(row.key).asDictionary())[dateOf(row.day)] = Value::dictionary({{"min", row.min},
                                                                                       {"max", row.max},
                                                                                       {"avg", row.average()},
                                                                                       {"rss", row.rss()},
                                                                                       {"count", row.count}});
    }
    // Taken again only to store the result and copy it for the caller; the store was read without
    // it.
    std::lock_guard lock(mutex_);
    tallyholdDictionary_ = *result.asDictionary();
    return *tallyholdDictionary_;
}

} // namespace Diagnostics
