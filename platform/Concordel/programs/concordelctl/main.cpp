// concordelctl: the paired-sync daemon from the command line: the descriptions it would run, a
// session with options, clearing what a session left, following progress, and the device sync state.
#include <Concordel/clients.h>
#include <Concordel/daemon_interfaces.h>
#include <Concordel/framework.h>
#include <Concordel/progress_observer.h>

#include <dispatch/queue.h>
#include <dispatch/semaphore.h>
#include <foundation/json.h>
#include <xpc/service.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns 2 so that callers can return it directly as the exit status; 1 is kept for requests that
// failed.
int usage() {
    std::fprintf(stderr, "usage: concordelctl list\n"
                         "       concordelctl start [--jobs a,b] [--dir D] [--dry-run]\n"
                         "       concordelctl clear\n"
                         "       concordelctl watch\n"
                         "       concordelctl state\n");
    return 2;
}

// Keeps empty parts between commas but not one after the last: "a,,b" gives "a", "" and "b", "a,"
// gives only "a", and an empty text gives nothing.
std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
        parts.push_back(text.substr(from, comma - from));
    if (from < text.size())
        parts.push_back(text.substr(from));
    return parts;
}

int list() {
    CNYToolClient tool;
    auto infos = tool.orderedActivityInfos();
    if (!infos.ok()) {
        std::fprintf(stderr, "concordelctl: %s\n", infos.error().description().c_str());
        return 1;
    }
    for (const auto &info : *infos)
        std::printf("%s %s\n", info.label.c_str(), info.machServiceName.c_str());
    return 0;
}

int start(int argc, char **argv) {
    CNYSyncOptions options;
    // Begins after the program name and the command. The whole line is read before a client
    // exists, so a wrong argument starts nothing.
    for (int i = 2; i < argc; ++i) {
        // An option that lacks its value fails the i + 1 test and falls through to usage(). The
        // next word is taken as the value whatever it is, even "--dry-run".
        if (!std::strcmp(argv[i], "--jobs") && i + 1 < argc)
            options.jobs = split(argv[++i]);
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            options.activityInfoDirectory = argv[++i];
        else if (!std::strcmp(argv[i], "--dry-run"))
            options.dryRun = true;
        else
            return usage();
    }
    CNYToolClient tool;
    tool.startSyncWithOptions(options);
    // The call is one-way; a listing after it returns once the daemon has read the start.
    return tool.orderedActivityInfos().ok() ? 0 : 1;
}

// Uses the same trailing listing as start(), so the exit status tells whether the daemon answered,
// not what the clearing did.
int clear() {
    CNYToolClient tool;
    tool.clearCurrentResumeContext();
    return tool.orderedActivityInfos().ok() ? 0 : 1;
}

// Gives the operation's name and then each argument after a space, as JSON where it can be written
// so and otherwise as its description.
std::string line(const std::string &operation, const platform::xpc::Arguments &arguments) {
    std::string text = operation;
    for (const auto &argument : arguments) {
        auto json = platform::json::write(argument.value);
        text += " " + (json.ok() ? *json : argument.value.description());
    }
    return text;
}

// Prints every call until the session completes (the watcher survives the daemon's restarts).
int watch() {
    // Shared with the recorder, so the semaphore outlives this function if a call is still running
    // on the queue when it returns.
    auto done = std::make_shared<platform::Semaphore>(0);
    auto observer = CNYProgressObserver::make(
        platform::Queue::serial("concordelctl.watch"), {},
        [done](const std::string &operation, const platform::xpc::Arguments &arguments) {
            std::printf("%s\n", line(operation, arguments).c_str());
            // Output to a pipe or file is block-buffered, so without the flush a reader would see
            // the lines late.
            std::fflush(stdout);
            if (operation == kCNYScheduledActivitiesDidComplete)
                done->signal();
        });
    // There is no time-out: with no session running, this waits until a later one completes.
    done->wait();
    observer->invalidate();
    return 0;
}

int state() {
    auto value = CNYQueryDeviceSyncState();
    if (!value.ok()) {
        std::fprintf(stderr, "concordelctl: %s\n", value.error().description().c_str());
        return 1;
    }
    // The cast matches %llu, as uint64_t is a different type on some platforms.
    std::printf("%llu %s\n", static_cast<unsigned long long>(*value), CNYDeviceSyncStateName(*value));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // Commands without options insist on argc == 2, so a stray argument leads to usage(); start()
    // checks its own.
    if (command == "list" && argc == 2)
        return list();
    if (command == "start")
        return start(argc, argv);
    if (command == "clear" && argc == 2)
        return clear();
    if (command == "watch" && argc == 2)
        return watch();
    if (command == "state" && argc == 2)
        return state();
    return usage();
}
