// The levelled log and its settings file.
#include <Ferrimond/constants.h>
#include <Ferrimond/log.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/process.h>

#include <cstdio>

namespace ferrimond {

// Keeps one log with separate console and file thresholds, registered on the first call of log()
// and shared by its callers afterwards. applyLogSettings() works out both levels from a plist in
// the "mobile" home and hands them to setLogThresholds(). console() stands apart: it writes to
// stdout whatever the thresholds are.
Helmkit::Log &log() {
    static Helmkit::Log &instance = [&]() -> Helmkit::Log & {
        Helmkit::Log &l = Helmkit::registerLog("Ferrimond", kDebug);
        l.logger().setConsoleThreshold(kWarning);
        l.logger().setFileThreshold(-1);
        return l;
    }();
    return instance;
}

void setLogThresholds(int console, int file) {
    log().logger().setConsoleThreshold(console);
    log().logger().setFileThreshold(file);
}

// No account, no readable file or no dictionary leaves both defaults, and each level falls back
// alone: a file with only ConsoleLogLevel 3 gives console 3 and file -1.
void applyLogSettings() {
    int consoleLevel = kWarning;
    int fileLevel = -1;
    if (auto mobile = platform::process::account("mobile"); mobile && !mobile->home.empty()) {
        auto bytes =
            platform::files::readFile(mobile->home + "/Library/Preferences/" + kFerrimondDomain + ".plist");
        if (bytes.ok()) {
            auto settings = platform::plist::readValue(*bytes);
            if (settings.ok() && settings->isDictionary()) {
                // A value that is not a number counts as missing.
                if (const auto &v = (*settings)["ConsoleLogLevel"]; v.isNumber())
                    consoleLevel = static_cast<int>(v.asDouble().value_or(consoleLevel));
                if (const auto &v = (*settings)["FileLogLevel"]; v.isNumber())
                    fileLevel = static_cast<int>(v.asDouble().value_or(fileLevel));
            }
        }
    }
    setLogThresholds(consoleLevel, fileLevel);
}

void console(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace ferrimond
