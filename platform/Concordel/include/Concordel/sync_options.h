// CNYSyncOptions: what a paired-sync session asks of its activities, as the scheduler reads it and an
// activity's service receives it, coded as the keyed-archive class "CNYSyncOptions".
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int64_t kCNYNoTerminationJobCount = 2147483647;

class CNYSyncOptions {
public:
    // The folder of the activity descriptions; none: the framework's default.
    std::optional<std::string> activityInfoDirectory;
    // Labels of the only activities to run; none: all.
    std::optional<std::vector<std::string>> jobs;
    bool dryRun = false;
    std::optional<platform::Value::Array> testInputs;
    // What one activity start is handed from the test inputs.
    std::optional<platform::Value> testInput;
    int64_t terminationJobCount = kCNYNoTerminationJobCount;

    static constexpr const char *kClassName = "CNYSyncOptions";
    // The coded object ({"$class": "CNYSyncOptions", ...}) as an archived XPC argument carries it.
    platform::Value encoded() const;
    // None for a value that is no such coded object; absent fields keep their defaults.
    static std::optional<CNYSyncOptions> decode(const platform::Value &coded);
    // The keyed archive of the options, and back.
    platform::Result<platform::Data> archive() const;
    static platform::Result<CNYSyncOptions> unarchive(const platform::Data &bytes);

    bool operator==(const CNYSyncOptions &) const = default;
};
