/*
 * Holds one test's result record and writes it in two forms, a full one with fixed keys and a
 * short flat one. resultsWithSerialNumber makes the record with its starting values, the setters
 * fill it in, and the two writers take whatever is there at that moment. One mutex guards the
 * fields; accessors pass values in and out under it, so no caller holds a reference into the
 * record.
 */
#include "VKRResultsObject.h"

#include <foundation/clock.h>

#include <cmath>

namespace Diagnostics {
namespace {

// A value as written, JSON null when absent or null.
platform::Value orNull(const platform::Value *value) { return value ? *value : platform::Value::null(); }

} // namespace

std::shared_ptr<VKRResultsObject>
VKRResultsObject::resultsWithSerialNumber(std::optional<std::string> serialNumber, platform::Value predicates,
                                          std::optional<platform::Value> testID) {
    auto record = std::make_shared<VKRResultsObject>();
    record->startDate_ = platform::Clock::now();
    record->serialNumber_ = std::move(serialNumber);
    record->predicates_ = std::move(predicates);
    record->testID_ = std::move(testID);
    record->environment_ = platform::Value(kVKRResultsEnvironment);
    // Stays -1 until setTestStatus is called, so both written forms show it for a test that has
    // not reported.
    record->testStatus_ = platform::Value(-1);
    record->data_ = platform::Value::dictionary();
    return record;
}

platform::Value VKRResultsObject::dictionary() const {
    // Held for the whole write, so the fields belong to one moment. The mutex is not recursive:
    // calling an accessor such as testStatus from here would deadlock, hence the direct use of the
    // fields.
    std::lock_guard lock(mutex_);
    // Whole milliseconds since 1970, cut toward zero; 64 bits, as dates after 2038 need.
    const auto milliseconds = static_cast<int64_t>(std::trunc(startDate_.unixSeconds() * 1000.0));
    // In seconds with their fraction, unlike the whole milliseconds of the start date;
    // setStartDate shifts both.
    const double elapsed = platform::Clock::now().secondsSince(startDate_);
    // The keys are fixed, with JSON null where a value is missing. Two serials appear: "u" holds
    // serialNumber_, while "d" holds the component's.
    return platform::Value::dictionary({
        {"_id", platform::Value::dictionary({{"sd", platform::Value::dictionary({{"$date", milliseconds}})},
                                             {"u", VKRValueOrNull(serialNumber_)}})},
        {"d", platform::Value::dictionary({{kVKRTypeKey, orNull(predicates_.find(kVKRTypeKey))},
                                           {kVKRIdentifierKey, orNull(predicates_.find(kVKRIdentifierKey))},
                                           {kVKRSerialNumberKey, VKRValueOrNull(componentSerialNumber_)}})},
        {"k", VKRValueOrNull(testID_)},
        {"e", VKRValueOrNull(environment_)},
        {"t", elapsed},
        {"s", VKRValueOrNull(testStatus_)},
        {"data", data_},
    });
}

// Unlike the full form, leaves out a missing or null status, type or identifier, and writes
// neither the start date nor testID_, environment_ or serialNumber_.
platform::Value VKRResultsObject::shortDictionary() const {
    std::lock_guard lock(mutex_);
    platform::Value record = platform::Value::dictionary();
    if (testStatus_ && !testStatus_->isNull())
        record.set(kVKRStatusKey, *testStatus_);
    if (const auto *type = predicates_.find(kVKRTypeKey); type && !type->isNull())
        record.set(kVKRTypeKey, *type);
    if (const auto *identifier = predicates_.find(kVKRIdentifierKey); identifier && !identifier->isNull())
        record.set(kVKRIdentifierKey, *identifier);
    if (componentSerialNumber_)
        record.set(kVKRSerialNumberKey, *componentSerialNumber_);
    // Copied last, so an entry of the same name wins: status 0 with data holding status 5 gives 5.
    // Data that is no dictionary adds nothing.
    if (const auto *entries = data_.asDictionary())
        for (const auto &[key, value] : *entries)
            record.set(key, value);
    return record;
}

std::optional<std::string> VKRResultsObject::componentSerialNumber() const {
    std::lock_guard lock(mutex_);
    return componentSerialNumber_;
}
void VKRResultsObject::setComponentSerialNumber(std::optional<std::string> serial) {
    std::lock_guard lock(mutex_);
    componentSerialNumber_ = std::move(serial);
}
std::optional<platform::Value> VKRResultsObject::testStatus() const {
    std::lock_guard lock(mutex_);
    return testStatus_;
}
// None makes the full form write null and the short form drop the key.
void VKRResultsObject::setTestStatus(std::optional<platform::Value> status) {
    std::lock_guard lock(mutex_);
    testStatus_ = std::move(status);
}
platform::Value VKRResultsObject::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}
// Replaces the data whole, without merging. Reading, changing and setting it back take the lock
// separately, so two threads doing so need their own coordination.
void VKRResultsObject::setData(platform::Value data) {
    std::lock_guard lock(mutex_);
    data_ = std::move(data);
}
platform::Value VKRResultsObject::predicates() const {
    std::lock_guard lock(mutex_);
    return predicates_;
}
void VKRResultsObject::setPredicates(platform::Value predicates) {
    std::lock_guard lock(mutex_);
    predicates_ = std::move(predicates);
}
platform::Date VKRResultsObject::startDate() const {
    std::lock_guard lock(mutex_);
    return startDate_;
}
void VKRResultsObject::setStartDate(platform::Date date) {
    std::lock_guard lock(mutex_);
    startDate_ = date;
}
std::optional<std::string> VKRResultsObject::serialNumber() const {
    std::lock_guard lock(mutex_);
    return serialNumber_;
}
void VKRResultsObject::setSerialNumber(std::optional<std::string> serial) {
    std::lock_guard lock(mutex_);
    serialNumber_ = std::move(serial);
}
std::optional<platform::Value> VKRResultsObject::testID() const {
    std::lock_guard lock(mutex_);
    return testID_;
}
void VKRResultsObject::setTestID(std::optional<platform::Value> testID) {
    std::lock_guard lock(mutex_);
    testID_ = std::move(testID);
}
std::optional<platform::Value> VKRResultsObject::environment() const {
    std::lock_guard lock(mutex_);
    return environment_;
}
void VKRResultsObject::setEnvironment(std::optional<platform::Value> environment) {
    std::lock_guard lock(mutex_);
    environment_ = std::move(environment);
}

} // namespace Diagnostics
