// quintary-host: the accounts interface's side of the sign-in extension. It opens
// "com.corvane.Quintary" with one request, plays the provider's pages (from the identity stand-in's
// endpoints in DEVICE_ROOT) as navigations over the extension's driver socket (PANELRY_DRIVER_SOCKET,
// a device path), and prints how the request ended:
//   "completed" and "attachment <name> length <n>" per attachment (never the text), exit 0;
//   "cancelled <domain> <code>" or "cancelled without error", exit 1; 2 bad arguments, 3 timed out.
//
//   quintary-host [--description <text>] [--username <name>] [--youtube] [--no-item] [--cancel]
#include <testing/identity/standin.h>

#include <Modulor/extension_request.h>
#include <Panelry/remote_driver.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/device_root.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using platform::Value;

struct Arguments {
    Value userInfo = Value::dictionary({{"description", "Sign in"}});
    bool noItem = false;
    bool cancel = false;
};

// Returns no value for an unknown flag, or for "--description" or "--username" as the last word
// with no value after it. The key in the item is the flag without its dashes: "--username ada"
// sets "username" to "ada".
std::optional<Arguments> parse(int argc, char **argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--youtube")
            arguments.userInfo.set("youTube", false);
        else if (flag == "--no-item")
            arguments.noItem = true;
        else if (flag == "--cancel")
            arguments.cancel = true;
        else if ((flag == "--description" || flag == "--username") && i + 1 < argc)
            arguments.userInfo.set(flag.substr(2), argv[++i]);
        else
            return std::nullopt;
    }
    return arguments;
}

// Empty while the request runs. It is set from the main queue, and its presence ends the wait
// loops below.
std::optional<ModulorExtensionRequest::Outcome> gOutcome;

// Runs the main queue while it waits, which lets the block that sets gOutcome execute. Returns
// false when the timeout passes first.
bool waitForOutcome(platform::Duration timeout) {
    return platform::Queue::runUntil([] { return gOutcome.has_value(); }, timeout);
}

// Connects to the extension's driver once it listens, unless the request ends first.
std::unique_ptr<Panelry::RemoteDriverClient> connectDriver(const std::string &hostPath) {
    // The extension may not be listening yet, so a failed connect is retried for up to 60 seconds.
    const auto deadline = platform::Clock::deadlineAfter(platform::seconds(60));
    while (!gOutcome && platform::Clock::monotonic() < deadline) {
        if (auto client = Panelry::RemoteDriverClient::connect(hostPath); client.ok())
            return std::move(client).value();
        // Serves as the pause between tries; a plain sleep would keep the outcome from being
        // delivered.
        waitForOutcome(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// Waits until the web view loads `url` and finishes that load, unless the request ends first.
bool waitForPage(Panelry::RemoteDriverClient &driver, const std::string &url) {
    const auto deadline = platform::Clock::deadlineAfter(platform::seconds(60));
    std::string last;
    while (!gOutcome && platform::Clock::monotonic() < deadline) {
        // Fails until a load can be finished, so it is asked again every 50 ms. The first success
        // decides: if the page is not `url`, the result is false without another try.
        auto answer = driver.request(Value::dictionary({{"op", "webFinish"}}));
        if (answer.ok() && (*answer)["ok"].asBool().value_or(false))
            return (*answer)["text"].textOr() == url;
        last = answer.ok() ? (*answer)["error"].textOr() : answer.error().localizedDescription();
        waitForOutcome(std::chrono::milliseconds(50));
    }
    // Reports a timeout only. If the request ended first, main prints that outcome instead.
    if (!gOutcome)
        std::fprintf(stderr, "quintary-host: the provider's page never loaded: %s\n", last.c_str());
    return false;
}

// Folds each result into one printable string: the text on success, the driver's own error when it
// refuses, and "error" when the request itself failed.
std::string answerOf(Panelry::RemoteDriverClient &driver, const Value &request) {
    auto answer = driver.request(request);
    if (!answer.ok())
        return "error";
    return (*answer)["ok"].asBool().value_or(false) ? (*answer)["text"].textOr()
                                                    : (*answer)["error"].textOr();
}

// Goes to the consent page, finishes that load, then follows the redirect carrying the code, as a
// browser would after the user agrees. With redirect R and code C the last address is
// R?code=C&state=1.
void playProvider(Panelry::RemoteDriverClient &driver, const testing_identity::Endpoints &endpoints) {
    std::printf("page %s\n", answerOf(driver, Value::dictionary({{"op", "webNavigate"},
                                                                 {"url", endpoints.providerPage + "/consent"},
                                                                 {"navigationType", 1}}))
                                 .c_str());
    (void)answerOf(driver, Value::dictionary({{"op", "webFinish"}}));
    std::printf("redirect %s\n",
                answerOf(driver, Value::dictionary(
                                     {{"op", "webNavigate"},
                                      {"url", endpoints.redirectURI + "?code=" + endpoints.code + "&state=1"},
                                      {"navigationType", 1}}))
                    .c_str());
    // Flushed now because main may wait up to two minutes before it prints again.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: quintary-host [--description <text>] [--username <name>] [--youtube] "
                             "[--no-item] [--cancel]\n");
        return 2;
    }
    auto endpoints = testing_identity::Endpoints::read();
    const char *socket = std::getenv(Panelry::kDriverSocketEnvironment);
    // An unset variable becomes an empty path here, since a string can't be built from null; the
    // check below still tests `socket` itself.
    auto hostSocket = platform::device::hostPath(socket ? socket : "");
    if (!endpoints.ok() || !socket || !hostSocket.ok()) {
        std::fprintf(stderr, "quintary-host: needs the identity stand-in's endpoints and %s\n",
                     Panelry::kDriverSocketEnvironment);
        return 2;
    }
    // With --no-item the list stays empty and the request begins without any item.
    std::vector<ModulorExtensionItem> items;
    if (!arguments->noItem) {
        ModulorExtensionItem item;
        item.userInfo = arguments->userInfo;
        items.push_back(item);
    }
    auto request = ModulorExtensionRequest::begin(
        "com.corvane.Quintary", items, [](const ModulorExtensionRequest::Outcome &outcome) {
            // Passed on to the main queue instead of stored here, so gOutcome is written where the
            // wait loops run. The outcome is captured by copy because the block runs later.
            platform::Queue::main()->async([outcome] { gOutcome = outcome; });
        });
    // If the driver or the page doesn't come, this is skipped and the wait below still decides the
    // result. The driver client is destroyed at the end of this statement, before that wait.
    if (auto driver = connectDriver(*hostSocket); driver && waitForPage(*driver, endpoints->providerPage)) {
        if (arguments->cancel)
            std::printf("cancel %s\n", driver->tap("Cancel").ok() ? "tapped" : "missing");
        else
            playProvider(*driver, *endpoints);
    }
    // Returns at once if the request has already ended.
    if (!waitForOutcome(platform::seconds(120))) {
        std::printf("timed out\n");
        request->invalidate();
        return 3;
    }
    request->invalidate();
    if (gOutcome->completed) {
        std::printf("completed\n");
        for (const auto &item : gOutcome->items)
            for (const auto &attachment : item.attachments)
                std::printf("attachment %s length %zu\n", attachment.name.c_str(),
                            attachment.item.textOr().size());
        return 0;
    }
    if (gOutcome->error)
        std::printf("cancelled %s %lld\n", gOutcome->error->domain().c_str(),
                    static_cast<long long>(gOutcome->error->code()));
    else
        std::printf("cancelled without error\n");
    return 1;
}
