// The result record of one test of the result-record family: what the test found (status,
// component serial, data), what it looked at (predicates: "type" and maybe "identifier") and when
// it started. Written in full for the results exchange, in short for the device profile.
//
// Invariants: a fresh record has status -1, empty data, environment 3 and its start date now on the
// platform clock; "t" of the full form is measured when the record is written. Safe to use from
// several threads (the test fills it in while the engine may read it).
#pragma once

#include "VKRModel.h"

#include <foundation/value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Diagnostics {

// Keys shared with the device profile and the presence test.
inline constexpr const char *kVKRTypeKey = "type";
inline constexpr const char *kVKRIdentifierKey = "identifier";
inline constexpr const char *kVKRSerialNumberKey = "serialNumber";
inline constexpr const char *kVKRStatusKey = "status";

// The environment number of every record the engine makes.
inline constexpr int kVKRResultsEnvironment = 3;

class VKRResultsObject : public VKRModel {
public:
    static std::shared_ptr<VKRResultsObject> resultsWithSerialNumber(std::optional<std::string> serialNumber,
                                                                     platform::Value predicates,
                                                                     std::optional<platform::Value> testID);

    // The full record: "_id", "d", "k", "e", "t", "s", "data".
    platform::Value dictionary() const override;
    // "status", "type", "identifier", "serialNumber" as far as present, with the data's entries on top.
    platform::Value shortDictionary() const;

    std::optional<std::string> componentSerialNumber() const;
    void setComponentSerialNumber(std::optional<std::string> serial);
    std::optional<platform::Value> testStatus() const;
    void setTestStatus(std::optional<platform::Value> status);
    platform::Value data() const;
    void setData(platform::Value data);
    platform::Value predicates() const;
    void setPredicates(platform::Value predicates);
    platform::Date startDate() const;
    void setStartDate(platform::Date date);
    std::optional<std::string> serialNumber() const;
    void setSerialNumber(std::optional<std::string> serial);
    std::optional<platform::Value> testID() const;
    void setTestID(std::optional<platform::Value> testID);
    std::optional<platform::Value> environment() const;
    void setEnvironment(std::optional<platform::Value> environment);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> componentSerialNumber_;
    std::optional<platform::Value> testStatus_;
    platform::Value data_;
    platform::Value predicates_;
    platform::Date startDate_;
    std::optional<std::string> serialNumber_;
    std::optional<platform::Value> testID_;
    std::optional<platform::Value> environment_;
};

} // namespace Diagnostics
