// wrist-diagnostics: the diagnostics companion on a wrist device root (DEVICE_ROOT) until SIGTERM.
// Prints "ready", then one line per message from the phone ("< <messageName> [<updateUICommand>]").
//
//   wrist-diagnostics [--behaviour FILE]   (JSON, see WristPeer/diagnostics_companion.h)
#include <WristPeer/diagnostics_companion.h>

#include <dispatch/queue.h>
#include <dispatch/source.h>

#include <foundation/json.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {
// Written by the signal handler and read by the main loop, so it is atomic.
std::atomic<bool> gStop{false};
}

int main(int argc, char **argv) {
    platform::Value behaviour = platform::Value::dictionary();
    if (argc == 3 && std::string(argv[1]) == "--behaviour") {
        std::ifstream in(argv[2]);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = platform::json::read(text);
        if (!parsed.ok()) {
            std::fprintf(stderr, "wrist-diagnostics: %s: not JSON\n", argv[2]);
            return 64;
        }
        behaviour = std::move(parsed).value();
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: wrist-diagnostics [--behaviour FILE]\n");
        return 64;
    }
    // The handler does nothing but set the flag. The loop sees it on its next pass, so SIGTERM
    // ends the program through main's normal return.
    std::signal(SIGTERM, [](int) { gStop = true; });
    auto companion = wrist::DiagnosticsCompanion::start(
        tellis::TellisService::create(wrist::kDiagnosticsServiceName), std::move(behaviour));
    std::printf("ready\n");
    // Flushed at once: stdout to a pipe is block buffered, and a launcher waiting for "ready"
    // would otherwise not see it.
    std::fflush(stdout);
    // Counts the records already printed. Each pass fetches the list again and starts here, so
    // with 2 shown and 3 recorded only index 2 is printed. This relies on the list growing only at
    // its end.
    size_t shown = 0;
    while (!gStop) {
        auto records = companion->records();
        for (; shown < records.size(); ++shown) {
            const auto &message = records[shown];
            // Empty when the message has no command; the line then ends after the name, with no
            // trailing space.
            const std::string command = message["updateUICommand"].textOr();
            std::printf("< %s%s\n", message["messageName"].textOr().c_str(),
                        command.empty() ? "" : (" " + command).c_str());
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
