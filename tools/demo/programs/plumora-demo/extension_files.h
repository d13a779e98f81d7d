// "--hang-report <file>": the form asks also for files of two more diagnostic extensions, run as
// programs by the root's launcher as the system-log one is: the hang reports of the user crash-log
// folder (Stallmon), where the given report goes as the hang tracer leaves it on a device, and the
// VPN's log (VPN), written into the system crash-log folder where the network extension writes it,
// for the crash mover to bring to the user folder.
#pragma once

#include <foundation/result.h>

#include <testing/portal/fixtures.h>

#include <string>
#include <vector>

struct ExtensionFiles {
    const char *program;     // the extension program of this build
    const char *description; // the requirement's row, as the screen shows it
    const char *pattern;     // the file names the requirement matches
};

// Where those extensions' files are when gathered: the user crash-log folder.
inline constexpr const char *kExtensionFilesFolder = "/var/mobile/Library/Logs/Faultledger";

// The extensions a hang report brings into the road, after the system-log one.
const std::vector<ExtensionFiles> &hangReportExtensions();

// Adds to every project of the data set a requirement, always required, for each one's files.
void requireExtensionFiles(testing_portal::FixtureSet &fixtures);

// What their rows show once gathered: the report's name, the VPN log's.
std::vector<std::string> gatheredMarks(const std::string &hangReport);

// Puts the report and the VPN's log into the device root; answers a line for each.
platform::Result<std::vector<std::string>> placeExtensionFiles(const std::string &hangReport);
