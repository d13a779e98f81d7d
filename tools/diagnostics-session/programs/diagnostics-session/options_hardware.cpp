// One test on a simulated phone: the phone alone, the device description installed into its root,
// the server starting that one test, then asking for the results and "Exit".
//
//   --hardware F     a device description (testing/hardware/devices/*.plist, or any file like them)
//   --test ID        the test the server starts (StartNewTest)
//   --data JSON      the test's "data" object (predicates, parameters...)
//   --assets D       D's files served as the server's downloadable assets ("assets/<path in D>")
//   --logs D         D's device logs put where the log tests read them (see device_logs.h)
//   --drive S        S's driver requests (one JSON object a line) played once the terms are agreed
//   --time-scale N   once the terms are agreed the clock page moves N times as fast as real time
//                    while a test is in progress, at real time otherwise (implies --virtual-clock)
//
// --assets, --logs, --drive and --time-scale also work with the default plan.
#include "device_logs.h"
#include "session_plan.h"

#include <testing/hardware_devices.h>

#include <foundation/json.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace diagnostics_session {
namespace {

using platform::Value;

struct Given {
    bool hardware = false;
    bool test = false;
    bool data = false;
};
Given gGiven;

// The one test's start, made on the first of --test and --data; the results are asked for once the
// test reports it completed, however long it runs.
Value &startCommand(SessionPlan &plan) {
    if (plan.phoneCommands.empty()) {
        plan.phoneCommands = {startTest(0)};
        plan.phoneStatusAnswers = {{"TestInProgress", command("Continue")},
                                   {"TestCompleted", command("SendTestResults")},
                                   {"SendResultsCompleted", command("Exit")}};
    }
    plan.wrist = false;
    return plan.phoneCommands.front();
}

bool isFolder(const std::string &path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool isFile(const std::string &path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

ParseResult bad(std::string *why, std::string reason) {
    *why = std::move(reason);
    return ParseResult::Bad;
}

ParseResult parse(const std::vector<std::string> &args, size_t &i, SessionPlan &plan, std::string *why) {
    static const char *const kFlags[] = {"--hardware", "--test",  "--data",      "--assets",
                                         "--logs",     "--drive", "--time-scale"};
    const std::string flag = args[i];
    if (std::find(std::begin(kFlags), std::end(kFlags), flag) == std::end(kFlags))
        return ParseResult::NotMine;
    if (i + 1 >= args.size())
        return bad(why, flag + " needs a value");
    const std::string &value = args[++i];
    if (flag == "--hardware") {
        auto description = testing_hardware::readDevice(value);
        if (!description.ok())
            return bad(why, "--hardware " + value + ": " + description.error().description());
        plan.hardware = testing_hardware::deviceFile(value);
        plan.wrist = false;
        gGiven.hardware = true;
    } else if (flag == "--test") {
        int64_t id = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
        if (error != std::errc() || end != value.data() + value.size() || id <= 0)
            return bad(why, "--test " + value + ": not a test number");
        startCommand(plan).set("testId", id);
        gGiven.test = true;
    } else if (flag == "--data") {
        auto data = platform::json::read(value);
        if (!data.ok() || !data->isDictionary())
            return bad(why, "--data: not a JSON object" +
                                (data.ok() ? std::string() : " (" + data.error().description() + ")"));
        startCommand(plan).set("data", *data);
        gGiven.data = true;
    } else if (flag == "--assets" || flag == "--logs") {
        if (!isFolder(value))
            return bad(why, flag + " " + value + ": not a folder");
        std::string problem;
        if (flag == "--logs" && !checkDeviceLogs(value, &problem))
            return bad(why, "--logs " + value + ": " + problem);
        (flag == "--assets" ? plan.assets : plan.logs) = std::filesystem::absolute(value).string();
    } else if (flag == "--drive") {
        if (!isFile(value))
            return bad(why, "--drive " + value + ": not a file");
        plan.driveScript = std::filesystem::absolute(value).string();
    } else {
        char *end = nullptr;
        const double scale = std::strtod(value.c_str(), &end);
        if (end != value.c_str() + value.size() || !std::isfinite(scale) || scale <= 0)
            return bad(why, "--time-scale " + value + ": not a positive number");
        plan.timeScale = scale;
        plan.virtualClock = true;
    }
    return ParseResult::Taken;
}

void finish(SessionPlan &plan) {
    if ((gGiven.hardware || gGiven.test || gGiven.data) && !(gGiven.hardware && gGiven.test))
        plan.invalid = "--hardware F and --test ID go together (and --data with them)";
    else if (gGiven.test && !plan.duringTest) {
        // A test that names a result file sends the file instead of its results.
        const std::string id = std::to_string(plan.phoneCommands.front()["testId"].asInt64().value_or(0));
        plan.expectations.push_back("server: results test " + id + "\nserver: upload test " + id);
    }
}

const bool kRegistered = registerOptionSet(
    {"hardware",
     "[--hardware F --test ID [--data JSON]] [--assets D] [--logs D] [--drive S] [--time-scale N]", parse,
     finish});

} // namespace
} // namespace diagnostics_session
