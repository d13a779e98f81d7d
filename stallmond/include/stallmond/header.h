// The fixed header strings of every hang report, built once at start, and the report header text
// (lines 1 to 11) of one block set.
//
// Invariants: the first line is the JSON object {"bug_type":"188","os_version":"..."} with the
// version escaped, never cut; every other line is cut at 100 bytes on a UTF-8 boundary, keeping its
// newline.
#pragma once

#include <foundation/value.h>

#include <string>

namespace stallmond {

inline constexpr size_t kHeaderLineLimit = 100;
inline constexpr const char *kCarrierBundlePath =
    "/CorvaneInternal/Library/PreferenceBundles/Carrier Settings.bundle";

struct HeaderStrings {
    std::string firstLine, osVersionLine, udidLine, keyLine, machine, kernelVersion;
};

HeaderStrings buildHeaderStrings();

// A line cut to `limit` bytes on a UTF-8 boundary, its newline kept.
std::string cutLine(const std::string &line, size_t limit = kHeaderLineLimit);

// Lines 1 to 11 of a report.
std::string reportHeaderText(const HeaderStrings &headers, const std::string &incident, platform::Date date,
                             bool launchHang, const std::string &reason);

// Local time texts: "yyyy-MM-dd HH:mm:ss Z" and "yyyy-MM-dd-HHmmss".
std::string reportDate(platform::Date date);
std::string fileDate(platform::Date date);

} // namespace stallmond
