/*
 * Gives two more diagnostic extensions something to be asked for and something to find. One table
 * names the programs and their file patterns; it feeds the requirements added to the data set and
 * the list of programs main registers. Requirements are added in memory, so main does this before
 * handing the data set to the portal. The files need an existing device root, and the names they
 * are stored under are the same ones the road later waits for on screen.
 */
#include "extension_files.h"

#include <foundation/files.h>
#include <foundation/path.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>

using platform::Value;

namespace {

// The extensions' folders, as their programs read them.
constexpr const char *kUserCrashLogFolder = kExtensionFilesFolder;
constexpr const char *kSystemCrashLogFolder = "/Library/Logs/Faultledger";
// Has to keep matching the VPN pattern in hangReportExtensions: it contains "quenlow.log", and the
// trailing ".0" is allowed because that pattern has no end anchor.
constexpr const char *kVPNLogName = "com.corvane.networking.quenlow.log.0";
constexpr const char *kVPNLog = "quenlow: tunnel up\nquenlow: tunnel down after wake\n";

// Identifiers of the added predicates and matchers: beyond the data set's own.
constexpr int64_t kFirstPredicateID = 3511;
constexpr int64_t kFirstMatcherID = 3611;

platform::Status writeDeviceFile(const std::string &folder, const std::string &name,
                                 const std::string &text) {
    PLATFORM_TRY(platform::files::createFolder(folder, true));
    return platform::files::writeAtomically(folder + "/" + name, text);
}

} // namespace

// The hang pattern is anchored at the end: "Notes-hang-1.ips" matches, "Notes-hang-1.ips.txt" does
// not. A report passed to --hang-report needs such a name to meet its requirement.
const std::vector<ExtensionFiles> &hangReportExtensions() {
    static const std::vector<ExtensionFiles> all = {
        {"Stallmon", "Hang reports", "-hang-.*\\.ips$"},
        {"VPN", "VPN logs", "quenlow\\.log"},
    };
    return all;
}

// Creates the technology and file_predicates entries where a project lacks them and otherwise
// appends, keeping the requirements already there. Call it once per data set, since a second call
// would append the same identifiers again.
void requireExtensionFiles(testing_portal::FixtureSet &fixtures) {
    for (auto &[id, details] : fixtures.projects) {
        Value *technology = details.find("technology");
        if (!technology)
            technology = &details.set("technology", Value::dictionary());
        Value *predicates = technology->find("file_predicates");
        if (!predicates)
            predicates = &technology->set("file_predicates", Value::array());
        // Restarts for each project, so projects share identifiers: Stallmon gets 3511 and 3611,
        // VPN 3512 and 3612.
        int64_t offset = 0;
        for (const auto &extension : hangReportExtensions()) {
            Value matcher = Value::dictionary(
                {{"id", kFirstMatcherID + offset},
                 {"description", extension.description},
                 {"velomar_plr_plugin", std::string("com.corvane.Sondex.") + extension.program},
                 {"regex", extension.pattern}});
            predicates->append(
                Value::dictionary({{"id", kFirstPredicateID + offset},
                                   {"is_always_required", true},
                                   {"file_predicate_file_matchers",
                                    Value::array({Value::dictionary({{"file_matcher", matcher}})})}}));
            ++offset;
        }
    }
}

// These names must stay equal to those placeExtensionFiles writes, or the road would wait for text
// that does not appear.
std::vector<std::string> gatheredMarks(const std::string &hangReport) {
    return {platform::lastPathComponent(hangReport), kVPNLogName};
}

platform::Result<std::vector<std::string>> placeExtensionFiles(const std::string &hangReport) {
    std::ifstream in(hangReport, std::ios::binary);
    if (!in)
        return platform::Error::posix(ENOENT, "reading the hang report " + hangReport);
    // The report is read whole before anything is written, so one that cannot be opened leaves the
    // device root unchanged.
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = platform::lastPathComponent(hangReport);
    PLATFORM_TRY(writeDeviceFile(kUserCrashLogFolder, name, report));
    PLATFORM_TRY(writeDeviceFile(kSystemCrashLogFolder, kVPNLogName, kVPNLog));
    return std::vector<std::string>{std::string(kUserCrashLogFolder) + "/" + name + ": the hang report (" +
                                        std::to_string(report.size()) + " bytes)",
                                    std::string(kSystemCrashLogFolder) + "/" + kVPNLogName +
                                        ": the VPN's log"};
}
