// CNYActivityInfo: one activity of a paired sync as its description file gives it: the label that
// names it, the XPC service that runs it, an optional time-out and an optional application to launch
// first. It travels and is stored as the coded object "CNYActivityInfo" under the file's own keys.
#pragma once

#include <foundation/value.h>

#include <optional>
#include <string>

class CNYActivityInfo {
public:
    std::string label;
    std::string machServiceName;
    std::optional<double> timeoutSeconds;
    std::optional<std::string> durnipPrelaunchBundleIdentifier;

    static constexpr const char *kClassName = "CNYActivityInfo";
    static constexpr const char *kLabelKey = "label";
    static constexpr const char *kMachServiceNameKey = "machServiceName";
    static constexpr const char *kTimeoutSecondsKey = "timeoutSeconds";
    static constexpr const char *kPrelaunchKey = "durnipPrelaunchBundleIdentifier";

    // None for a dictionary without a non-empty label and a valid service name, or whose optional
    // keys hold another kind (a number, a string).
    static std::optional<CNYActivityInfo> activityWithPlist(const platform::Value &plist);
    // The coded object, and back (the same rules as a description file).
    platform::Value encoded() const;
    static std::optional<CNYActivityInfo> decode(const platform::Value &coded);

    bool operator==(const CNYActivityInfo &) const = default;
};
