/*
 * Draws launches and paired-link receipts out of log text that the caller has already read;
 * nothing here opens a file. The launch functions search for the launcher's start phrase, one for
 * its last place and one for how often it occurs. The receipts are gathered line by line into a
 * record that describe turns into a sentence.
 */
#include <ProcessKit/road_faults.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace process_kit {

namespace {

// The messaging daemon's lines end with the payload's identifier.
std::string lastWord(const std::string &line) { return line.substr(line.rfind(' ') + 1); }

} // namespace

pid_t launchedPid(const std::string &launcherLog, const std::string &name) {
    const std::string marker = "started " + name + " as pid ";
    // The last match counts, so a program that was relaunched answers with its newest pid.
    const size_t at = launcherLog.rfind(marker);
    if (at == std::string::npos)
        return 0;
    return static_cast<pid_t>(std::atol(launcherLog.c_str() + at + marker.size()));
}

size_t launchCount(const std::string &launcherLog, const std::string &name) {
    const std::string marker = "started " + name + " as pid ";
    size_t count = 0;
    for (size_t at = launcherLog.find(marker); at != std::string::npos; at = launcherLog.find(marker, at + 1))
        ++count;
    return count;
}

LinkReceipts linkReceipts(const std::string &systemLog) {
    LinkReceipts receipts;
    std::map<std::string, int> received;
    std::istringstream in(systemLog);
    for (std::string line; std::getline(in, line);) {
        if (line.find("tellisd") == std::string::npos)
            continue;
        if (line.find(": received ") != std::string::npos) {
            ++receipts.payloads;
            // Testing for exactly 2 lists an identifier once even if it arrives three times, while
            // `payloads` still counts each arrival.
            if (++received[lastWord(line)] == 2)
                receipts.twice.push_back(lastWord(line));
        } else if (line.find(": dropped a second copy of ") != std::string::npos) {
            ++receipts.secondCopies;
        }
    }
    return receipts;
}

// Five payloads with "A" repeated and one copy dropped read "5 payloads received over the paired
// link, A TWICE (1 second copies dropped)".
std::string describe(const LinkReceipts &receipts) {
    std::string text = std::to_string(receipts.payloads) + " payloads received over the paired link, ";
    if (receipts.twice.empty())
        text += "none twice";
    else
        for (size_t i = 0; i < receipts.twice.size(); ++i)
            text += (i ? ", " : "") + receipts.twice[i] + " TWICE";
    return text + " (" + std::to_string(receipts.secondCopies) + " second copies dropped)";
}

} // namespace process_kit
