// The device logs of testing/diaglogs/logs and their installation into the current device root.
//
// The folder mirrors device paths ("private/var/logs/CorvaneSupport/general.log", ...). Its texts
// say dates as day offsets, "@-13d" for the day 13 days before now: installing writes each as
// "yyyy-MM-dd" of that day on the platform clock in the device's time zone (TZ), so the fixtures
// stay as old as they say whatever day a test runs on. Files ending ".gz" are copied byte for byte.
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <string>
#include <string_view>

namespace testing_diaglogs {

// The host folder of the shipped logs.
std::string logsFolder();

// `text` with every "@<n>d" (n a signed whole number) replaced by the date n days from `now`.
std::string datedText(std::string_view text, platform::Date now);
std::string datedText(std::string_view text);

// Installs every file of the host folder `folder` (default: logsFolder()) at its path under the
// current device root, folders made as needed; an existing file is replaced. Answers the number of
// files installed.
platform::Result<size_t> installLogs(std::string_view folder);
platform::Result<size_t> installLogs();

} // namespace testing_diaglogs
