// The screen driver's socket: Panelry's driver server, answering with this screen's requests.
#include <Brindlecap/screen_driver.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/json.h>

#include <algorithm>

namespace Brindlecap {
namespace {

// The wait of a request: up to a day of platform time, until `text` shows (or, with "gone", leaves).
platform::Value waitFor(const platform::Value &request) {
    // The strings are copied out before the loop, so each pass compares against the same text
    // however long the wait lasts.
    const std::string text = request["text"].textOr();
    const bool gone = request["gone"].asBool().value_or(false);
    // A missing or negative timeout becomes 0, which still gives one look at the screen, because
    // the deadline is tested after the dump. 100000 is cut to 86400.
    const double seconds = std::clamp(request["timeout"].asDouble().value_or(0), 0.0, 86400.0);
    const auto deadline = platform::Clock::deadlineAfter(platform::seconds(seconds));
    while (true) {
        bool shown = false;
        // Only the dump runs on the main queue. The sleep stays outside it, so the screen can go
        // on changing between two looks.
        platform::Queue::performOnMainAndWait([&] {
            const auto dump = handleScreenRequest(platform::Value::dictionary({{"op", "dump"}}));
            shown = dump["text"].textOr().find(text) != std::string::npos;
        });
        // Ends the wait when the text shows and "gone" is false, or when it doesn't show and
        // "gone" is true.
        if (shown != gone)
            return platform::Value::dictionary({{"ok", true}});
        const auto now = platform::Clock::monotonic();
        if (now >= deadline)
            return platform::Value::dictionary(
                {{"ok", false}, {"error", "timed out waiting for \"" + text + (gone ? "\" to go" : "\"")}});
        // With 5 ms left it sleeps 5 ms, not 20, and then looks once more before giving up.
        platform::Clock::sleepFor(
            std::min<platform::Duration>(std::chrono::milliseconds(20), deadline - now));
    }
}

// Other requests run whole on the main queue, but waitFor() goes there itself for each look, so a
// long wait doesn't hold the queue.
std::string run(const std::string &line) {
    auto request = platform::json::read(line);
    platform::Value reply;
    if (!request.ok() || !request->isDictionary())
        reply = platform::Value::dictionary({{"ok", false}, {"error", "a request is one JSON object"}});
    else if ((*request)["op"].textOr() == "waitFor")
        reply = waitFor(*request);
    else
        platform::Queue::performOnMainAndWait([&] { reply = handleScreenRequest(*request); });
    return platform::json::write(reply).valueOr("{\"ok\":false}");
}

} // namespace

std::unique_ptr<Panelry::RemoteDriverServer> serveScreenDriverFromEnvironment() {
    return Panelry::serveDriverFromEnvironment(run);
}

} // namespace Brindlecap
