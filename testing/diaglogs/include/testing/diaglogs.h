// The device logs of testing/diaglogs/logs and their installation into the current device root.
//
// A logs folder is laid out as diagnostics-session's --logs reads it: "general.log" (the system's
// general log), "mobile-general.log" (the mobile user's), "QuorvelEvents" and "powerlogs/" (the
// power log's archives, as a tree). Its texts say dates as day offsets, "@-13d" for the day 13 days
// before now: installing writes each as "yyyy-MM-dd" of that day on the platform clock in the
// device's time zone (TZ), so the fixtures stay as old as they say whatever day a test runs on.
// Files ending ".gz" are copied byte for byte.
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
// Rewrites a host file with its day offsets dated (a ".gz" file is left as it is).
platform::Status dateHostFile(const std::string &hostPath);

// Installs the logs of the host folder `folder` (default: logsFolder()) at their device paths under
// the current device root, folders made as needed, existing files replaced; a name of no known log
// is refused. Answers the number of files installed.
platform::Result<size_t> installLogs(std::string_view folder);
platform::Result<size_t> installLogs();

} // namespace testing_diaglogs
