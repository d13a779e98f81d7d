// diagscreens-host: the diagnostics screens as their own program, for driving from another process.
//
//   diagscreens-host --script FILE
//
// It downloads the session's strings into the localisation bundle (the custom server of
// "com.corvane.Diagnostics"), shows the terms, and once they are agreed to plays FILE (one JSON
// object per line, the display calls a status loop makes) from a background thread:
//   {"op": "goToWaiting"} {"op": "goToArchived"} {"op": "goToUnenroll"} {"op": "goToFailure", "message": M}
//   {"op": "goToUIUpdate", "data": {...}, "progress": N} {"op": "setProgress", "progress": N}
//   {"op": "showNetworkDisconnect", "kind": K} {"op": "hideNetworkDisconnect"} {"op": "sleep", "seconds": S}
// Closing the session (Close, then Close Diagnostics) shows the closing state for 2 s and exits 0.
// The toolkit's driver is served where PANELRY_DRIVER_SOCKET says. Every delegate call, application
// action and played line is printed on standard output.
#include <VKRAppDelegateActions.h>
#include <VKRConnectionManager.h>
#include <VKRLocalizationBundle.h>
#include <VKRMainViewController.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/json.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Diagnostics;
using platform::Value;

void say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::vector<Value> readScript(const std::string &path, std::string *error) {
    std::vector<Value> lines;
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return {};
    }
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        auto parsed = platform::json::read(text);
        if (!parsed.ok() || !parsed->isDictionary() || !(*parsed)["op"].asText()) {
            *error = "not a script line: " + text;
            return {};
        }
        lines.push_back(std::move(*parsed));
    }
    return lines;
}

class Host : public Panelry::ApplicationDelegate,
             public VKRAppDelegateActions,
             public VKRMainViewControllerDelegate,
             public std::enable_shared_from_this<Host> {
public:
    explicit Host(std::vector<Value> script) : script_(std::move(script)) {}

    bool didFinishLaunching(Panelry::Application &app, const Value::Dictionary &) override {
        window_ = std::make_shared<Panelry::Window>(app.screen().bounds());
        screen_ = VKRMainViewController::make();
        screen_->setDelegate(std::static_pointer_cast<VKRMainViewControllerDelegate>(shared_from_this()));
        window_->setRootViewController(Panelry::NavigationController::make(screen_));
        window_->makeKeyAndVisible();
        // The session start: the strings download, then the terms (the screen hops to the main queue).
        session_ = std::thread([this] {
            VKRConnectionManager::sharedInstance().saveLocalizationToBundleURL(
                VKRLocalizationBundle::bundleURL());
            screen_->goToTermsAndConditions();
            {
                std::unique_lock lock(mutex_);
                agreed_.wait(lock, [this] { return agreedYet_; });
            }
            play();
        });
        session_.detach();
        return true;
    }

    std::shared_ptr<Panelry::Window> window() override { return window_; }

    // ---- The coordinator's side ----
    void didAgreeToTermsAndConditionsWithMultipleDevices(bool multiple) override {
        say(std::string("delegate: didAgreeToTermsAndConditionsWithMultipleDevices: ") +
            (multiple ? "YES" : "NO"));
        std::lock_guard lock(mutex_);
        agreedYet_ = true;
        agreed_.notify_all();
    }
    void didPressCloseButton() override {
        say("delegate: didPressCloseButton");
        std::thread([screen = screen_] {
            screen->goToUnenroll();
            platform::Clock::sleepFor(std::chrono::seconds(2));
            screen->goToExit();
        }).detach();
    }
    bool hasMultipleDevices() override { return true; }

    // ---- The application's actions ----
    void exitApplication() override {
        say("app: exitApplication");
        platform::Queue::main()->async([] {
            for (const auto &url : Panelry::Application::shared().openedURLs())
                say("app: opened " + url);
            Panelry::Application::shared().suspend();
            Panelry::Application::shared().exit(0);
        });
    }
    void exitApplicationAndReturnToPreviousApp() override {
        say("app: exitApplicationAndReturnToPreviousApp");
        platform::Queue::main()->async([] { Panelry::Application::shared().exit(0); });
    }
    void allowApplicationBackgrounding(bool allowed) override {
        say(std::string("app: allowApplicationBackgrounding: ") + (allowed ? "YES" : "NO"));
    }

private:
    void play() {
        for (const Value &line : script_) {
            const std::string op = *line["op"].asText();
            auto written = platform::json::write(line);
            say("display: " + (written.ok() ? *written : op));
            const double progress = line["progress"].asDouble().value_or(0);
            if (op == "goToWaiting")
                screen_->goToWaiting();
            else if (op == "goToArchived")
                screen_->goToArchived();
            else if (op == "goToUnenroll")
                screen_->goToUnenroll();
            else if (op == "goToFailure")
                screen_->goToFailure(line["message"].asText() ? *line["message"].asText() : "");
            else if (op == "goToUIUpdate")
                screen_->goToUIUpdate(line["data"], progress);
            else if (op == "setProgress")
                screen_->setProgress(progress);
            else if (op == "showNetworkDisconnect")
                screen_->showNetworkDisconnect(line["kind"].asInt64().value_or(0));
            else if (op == "hideNetworkDisconnect")
                screen_->hideNetworkDisconnect();
            else if (op == "sleep")
                platform::Clock::sleepFor(platform::seconds(line["seconds"].asDouble().value_or(0)));
            else
                say("display: unknown op " + op);
        }
        say("display: script done");
    }

    std::vector<Value> script_;
    std::shared_ptr<Panelry::Window> window_;
    std::shared_ptr<VKRMainViewController> screen_;
    std::thread session_;
    std::mutex mutex_;
    std::condition_variable agreed_;
    bool agreedYet_ = false;
};

} // namespace

int main(int argc, char **argv) {
    std::string scriptPath;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--script")
            scriptPath = argv[i + 1];
    if (scriptPath.empty()) {
        std::fprintf(stderr, "usage: diagscreens-host --script FILE\n");
        return 2;
    }
    std::string error;
    auto script = readScript(scriptPath, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "diagscreens-host: %s\n", error.c_str());
        return 2;
    }
    return Panelry::applicationMain(argc, argv, [&] { return std::make_shared<Host>(std::move(script)); });
}
