// diagctl: any exchange with the diagnostics server from the command line, through the engine's
// own client and the preferences of "com.corvane.Diagnostics" in the device root.
//
//   diagctl [--session ID] <exchange> [arguments]
//     session SERIAL[:phone]...            enroll SERIAL[:phone]...
//     profile DEVICE_ID[=PROFILE_JSON]...  status DEVICE_ID STATUS [TEST [PROGRESS]]
//     unenroll DEVICE_ID                   results DEVICE_ID TEST RESULTS_JSON
//     upload PATH TEST DEVICE_ID           asset NAME [DEVICE_ID]
//     strings BUNDLE_PATH
#include "commands.h"

#include <VKRConnectionManager.h>
#include <VKRLogging.h>

#include <functional>
#include <map>

int main(int argc, char **argv) {
    Diagnostics::VKRLoggingInit();
    diagctl::Arguments arguments(argv + 1, argv + argc);
    if (arguments.size() >= 2 && arguments[0] == "--session") {
        if (!Diagnostics::VKRConnectionManager::isAcceptableSessionIdentifier(arguments[1]))
            return diagctl::usage("not a session identifier: " + arguments[1]);
        Diagnostics::VKRConnectionManager::sharedInstance().setSessionIdStr(arguments[1]);
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty())
        return diagctl::usage("no exchange named");
    static const std::map<std::string, std::function<int(const diagctl::Arguments &)>> exchanges = {
        {"session", diagctl::session}, {"enroll", diagctl::enroll},     {"profile", diagctl::profile},
        {"status", diagctl::status},   {"unenroll", diagctl::unenroll}, {"results", diagctl::results},
        {"upload", diagctl::upload},   {"asset", diagctl::asset},       {"strings", diagctl::strings},
    };
    auto exchange = exchanges.find(arguments[0]);
    if (exchange == exchanges.end())
        return diagctl::usage("no exchange " + arguments[0]);
    return exchange->second(diagctl::Arguments(arguments.begin() + 1, arguments.end()));
}
