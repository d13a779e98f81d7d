// The phone's maps application as the companion reaches it, for process tests and demos:
//
// - its messaging centre "com.corvane.Maps.IPC" answers "prepareNavigating" with the scripted
//   "navigationState" and a "userInfo" of the scripted "safetyWarning" and "error", and
//   "dismissNavigationSafetyAlert" with an empty dictionary;
// - it connects to "com.corvane.farlomaps.xpc.Maps", checks in for navigation control and exports
//   FLMapsAppXPCInterface: start and clear complete at once unless told to stay silent; stop, pin
//   and history updates are only printed.
//
// - its launch service "com.corvane.Maps.launch" (the one its registry record names) answers every
//   launch and URL opened as done.
//
// Every call prints one line "mapsapp: <operation> ...". And `begin`: the paired-sync daemon's
// begin of one activity service with default options, printing its progress, end of sending and
// answer ("begin answered YES at <seconds since the reference date, platform clock>").
#pragma once

#include <foundation/value.h>

#include <cstdio>
#include <optional>
#include <string>

namespace mapsapp {

inline constexpr const char *kLaunchService = "com.corvane.Maps.launch";

struct Script {
    uint64_t navigationState = 0;
    std::optional<uint64_t> safetyWarning;
    // An error in dictionary form ("domain", "code").
    std::optional<platform::Value> error;
    bool silentCompletions = false;
};

// Serves until the process ends; prints "mapsapp: ready" once both ends are up. Never returns
// unless the centre cannot be served (1).
int run(const Script &script, std::FILE *out);

// 0 once the begin was answered YES, 1 otherwise (refused, ended, or NO).
int begin(const std::string &service, std::FILE *out);

} // namespace mapsapp
