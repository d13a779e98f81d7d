// sweepora-drive: asks a program registered with the purgeable-space service what the platform
// would ask it, and prints each answer on a line of its own ("purgeable <bytes>", "purge <bytes>",
// "cancel"). Operations run in the order given; "--thread N" moves the operations after it onto
// thread N (thread 0 is the first), and threads run at the same time, so a cancel can be sent while
// a purge waits for its answer. "--sleep SECONDS" waits on the platform clock (virtual in tests).
//
//   sweepora-drive [--name NAME] [--urgency N] (--purgeable | --purge BYTES | --cancel |
//                  --sleep SECONDS | --thread N)...
#include <Sweepora/client.h>

#include <foundation/clock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *kUsage =
    "usage: sweepora-drive [--name NAME] [--urgency N] (--purgeable | --purge BYTES | --cancel |\n"
    "                      --sleep SECONDS | --thread N)...\n";

std::mutex gOutput;
bool gFailed = false;

void say(const std::string &line) {
    std::lock_guard lock(gOutput);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void fail(const std::string &what, const platform::Error &e) {
    std::lock_guard lock(gOutput);
    std::fprintf(stderr, "sweepora-drive: %s failed: %s\n", what.c_str(), e.localizedDescription().c_str());
    gFailed = true;
}

bool number(const char *text, long long &out) {
    char *end = nullptr;
    out = std::strtoll(text, &end, 10);
    return *text && end && !*end;
}

} // namespace

int main(int argc, char **argv) {
    std::string name = "com.corvane.mobile.sweepora_system_files";
    int32_t urgency = 4;
    std::map<long long, std::vector<std::function<void(Sweepora::Client &)>>> threads;
    long long thread = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        long long n = 0;
        const bool hasValue = i + 1 < argc;
        if (arg == "--name" && hasValue) {
            name = argv[++i];
        } else if (arg == "--urgency" && hasValue && number(argv[i + 1], n)) {
            urgency = static_cast<int32_t>(n);
            ++i;
        } else if (arg == "--thread" && hasValue && number(argv[i + 1], n) && n >= 0) {
            thread = n;
            ++i;
        } else if (arg == "--purgeable") {
            threads[thread].push_back([urgency](Sweepora::Client &c) {
                auto bytes = c.purgeable(urgency);
                bytes.ok() ? say("purgeable " + std::to_string(*bytes)) : fail("purgeable", bytes.error());
            });
        } else if (arg == "--purge" && hasValue && number(argv[i + 1], n) && n >= 0) {
            ++i;
            threads[thread].push_back([urgency, n](Sweepora::Client &c) {
                auto bytes = c.purge(n, urgency);
                bytes.ok() ? say("purge " + std::to_string(*bytes)) : fail("purge", bytes.error());
            });
        } else if (arg == "--cancel") {
            threads[thread].push_back([](Sweepora::Client &c) {
                auto done = c.cancel();
                done.ok() ? say("cancel") : fail("cancel", done.error());
            });
        } else if (arg == "--sleep" && hasValue) {
            double s = std::strtod(argv[++i], nullptr);
            threads[thread].push_back(
                [s](Sweepora::Client &) { platform::Clock::sleepFor(platform::seconds(s)); });
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (threads.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Sweepora::Client client(name);
    std::vector<std::thread> running;
    for (auto &[id, operations] : threads)
        running.emplace_back([&client, &operations = operations] {
            for (auto &op : operations)
                op(client);
        });
    for (auto &t : running)
        t.join();
    return gFailed ? 1 : 0;
}
