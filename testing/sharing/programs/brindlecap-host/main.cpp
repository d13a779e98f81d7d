// brindlecap-host [--document NAME] [--scenario new|private|view|edit|create-fails|lookup-fails|
//                 save-fails] [--share mail|message|stop|none] [--entitled yes|no] [--thumbnail yes|no]
// A host application presenting the share-invitation view service, as a process: in its device root
// (DEVICE_ROOT, or a temporary one) it lays out the document, its share scenario, its own entitlement
// (or its absence) and the service's configuration, starts xpclaunch, connects to
// "com.corvane.Brindlecap" (which the launcher starts), makes its eleven host calls and drives the
// screen through the service's driver socket: it waits for the share, runs the header and
// auxiliary actions, shares by mail or message (or stops sharing), then closes the screen. It prints every
// call the service makes to it (the operation, one a line), the screen as "screen: " lines and what a
// composer was given ("mail subject: ", "mail body: ", "message body: "). Unentitled, the service only asks
// it to dismiss. Exits 0 when the road ended with "_dismissViewController", 1 when it did not, 2 on bad
// usage.
#include "device_setup.h"
#include "host_connection.h"

#include <Panelry/graphics.h>
#include <Panelry/remote_driver.h>
#include <foundation/device_root.h>
#include <foundation/url.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <thread>

namespace {

using platform::Value;
using namespace brindlecap_host;

constexpr auto kPatience = std::chrono::seconds(60);

struct Options {
    std::string document = "Report.txt";
    std::string scenario = "new";
    std::string share = "mail";
    bool entitled = true;
    bool thumbnail = false;
};

int usage(const std::string &why) {
    std::fprintf(stderr,
                 "brindlecap-host: %s\nusage: brindlecap-host [--document NAME] [--scenario new|private|view|"
                 "edit|create-fails|lookup-fails|save-fails] [--share mail|message|stop|none] "
                 "[--entitled yes|no] [--thumbnail yes|no]\n",
                 why.c_str());
    return 2;
}

bool oneOf(const std::string &value, std::initializer_list<const char *> choices) {
    for (const char *choice : choices)
        if (value == choice)
            return true;
    return false;
}

std::optional<std::string> parse(int argc, char **argv, Options &options) {
    if (argc % 2 == 0)
        return std::string("an option lacks its value");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        bool ok = true;
        if (option == "--document") {
            ok = !value.empty() && value.find('/') == std::string::npos && value != "." && value != "..";
            options.document = value;
        } else if (option == "--scenario") {
            ok = scenarioEntry(value).has_value();
            options.scenario = value;
        } else if (option == "--share") {
            ok = oneOf(value, {"mail", "message", "stop", "none"});
            options.share = value;
        } else if (option == "--entitled" || option == "--thumbnail") {
            ok = oneOf(value, {"yes", "no"});
            (option == "--entitled" ? options.entitled : options.thumbnail) = value == "yes";
        } else {
            return "unknown option " + option;
        }
        if (!ok)
            return "bad value for " + option + ": " + value;
    }
    return std::nullopt;
}

// The eleven calls of a host presenting the service, the document last.
void present(HostConnection &host, const Options &options) {
    host.call("_setAppName:", Value("Pages"));
    host.call("_setTintColor:", Value::array({0.0, 0.48, 1.0, 1.0}));
    host.call("_setAuxiliaryActionTitle:", Value("Send a Copy"));
    host.call("_setMailSubject:template:",
              Value::array({"Shared with you: #ITEM_NAME#",
                            "<p>Open <a href=\"#SHARE_URL#\">#ITEM_NAME#</a> to edit it with me.</p>"}));
    host.call("_setMessageTemplate:", Value("Let's edit #ITEM_NAME# together: #SHARE_URL#"));
    host.call("_setInitialHeaderSubtitle:", Value("Invite people to edit with you."));
    host.call("_setHeaderSubtitle:", Value("People with the link can open it."));
    host.call("_setHeaderActionTitle:", Value("Show Participants"));
    host.call("_setCollaborationUIEnabled:", Value(true));
    if (options.thumbnail)
        host.call("_setThumbnail:", Value(Panelry::Image::blank({60, 80})->pngData()));
    host.call("_setURLWrapper:",
              Value::dictionary(
                  {{"url", platform::URL::fileURL(documentPath(options.document)).absoluteString()}}));
}

class Screen {
public:
    bool connect() {
        auto socket = platform::device::hostPath(kDriverSocket);
        // The service makes its socket when the launcher has started it for this host's connection.
        for (auto waited = std::chrono::milliseconds(0); socket.ok() && waited < kPatience;
             waited += std::chrono::milliseconds(5)) {
            if (std::filesystem::exists(*socket)) {
                auto client = Panelry::RemoteDriverClient::connect(*socket);
                if (client.ok()) {
                    client_ = std::move(client).value();
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    Value request(Value request) {
        auto reply = client_->request(request);
        return reply.ok() ? *reply : Value::dictionary({{"ok", false}, {"error", "the service went away"}});
    }
    // The first of `texts` the screen shows within the patience, or nothing.
    std::optional<std::string> waitForAny(const std::vector<std::string> &texts) {
        for (int round = 0; round < 600; ++round) {
            const std::string shown = dump();
            for (const auto &text : texts)
                if (shown.find(text) != std::string::npos)
                    return text;
            request(
                Value::dictionary({{"op", "waitFor"}, {"text", shown}, {"gone", true}, {"timeout", 0.1}}));
        }
        return std::nullopt;
    }
    std::string dump() { return request(Value::dictionary({{"op", "dump"}}))["text"].textOr(); }
    void print() {
        std::istringstream lines(dump());
        for (std::string line; std::getline(lines, line);)
            std::printf("screen: %s\n", line.c_str());
        std::fflush(stdout);
    }
    bool tap(const std::string &title) {
        return request(Value::dictionary({{"op", "tap"}, {"title", title}}))["ok"].asBool().value_or(false);
    }
    // The shown line "<name>: <value>"'s value.
    std::string shown(const std::string &name) {
        std::istringstream lines(dump());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(name + ": ", 0) == 0)
                return line.substr(name.size() + 2);
        return {};
    }

private:
    std::unique_ptr<Panelry::RemoteDriverClient> client_;
};

void printComposed(const std::string &kind, const std::string &composed) {
    std::istringstream lines(composed);
    for (std::string line; std::getline(lines, line);)
        std::printf("%s %s\n", kind.c_str(), line.c_str());
    std::fflush(stdout);
}

// Shares as asked and closes the screen; false when the screen did not get there.
bool drive(Screen &screen, HostConnection &host, const Options &options) {
    const auto ready = screen.waitForAny({"share button: Share", "alert: "});
    if (!ready)
        return false;
    screen.print();
    // The host's own actions first: each answered at once, after which the spinner stops.
    if (*ready == "share button: Share")
        for (const char *action : {"Show Participants", "Send a Copy"})
            if (!screen.tap(action) || !screen.waitForAny({"spinner: off"}))
                return false;
    if (*ready == "share button: Share" && (options.share == "mail" || options.share == "message")) {
        if (!screen.tap(screen.shown("share button")))
            return false;
        const auto sheet = screen.waitForAny({"activity sheet: ", "alert: "});
        if (sheet && *sheet == "activity sheet: ") {
            const std::string title = options.share == "mail" ? "Mail" : "Message";
            auto composed = screen.request(Value::dictionary({{"op", "activity"}, {"title", title}}));
            printComposed(options.share, composed["text"].textOr());
        }
        screen.print();
    } else if (options.share == "stop") {
        if (!screen.tap("Stop Sharing"))
            return false;
        if (host.waitFor("_dismissViewController", kPatience))
            return true;
        screen.print();
    }
    const std::string alert = screen.shown("alert");
    if (!alert.empty())
        return screen.request(Value::dictionary({{"op", "alert"}, {"title", "OK"}}))["ok"].asBool().value_or(
                   false) &&
               host.waitFor("_dismissViewController", kPatience);
    return screen.tap(screen.shown("close")) && host.waitFor("_dismissViewController", kPatience);
}

} // namespace

int main(int argc, char **argv) {
    // A reader that goes away (`| head`) must not end the host before it has stopped its launcher.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    if (auto bad = parse(argc, argv, options))
        return usage(*bad);
    std::string temporary;
    if (!std::getenv("DEVICE_ROOT")) {
        char folder[] = "/tmp/brindlecap-host.XXXXXX";
        if (!::mkdtemp(folder))
            return usage("no device root");
        temporary = folder;
        ::setenv("DEVICE_ROOT", folder, 1);
    }
    int status = 1;
    if (auto failed = layOut(options.document, *scenarioEntry(options.scenario), options.entitled)) {
        std::fprintf(stderr, "brindlecap-host: %s\n", failed->c_str());
    } else if (pid_t launcher = startLauncher(); launcher == 0) {
        std::fprintf(stderr, "brindlecap-host: xpclaunch did not start\n");
    } else {
        {
            HostConnection host(kService);
            present(host, options);
            if (!options.entitled) {
                status = host.waitFor("_dismissViewController", kPatience) ? 0 : 1;
            } else {
                Screen screen;
                status = screen.connect() && drive(screen, host, options) ? 0 : 1;
            }
        }
        stopLauncher(launcher);
        if (status != 0)
            std::fprintf(stderr, "brindlecap-host: the service did not end with _dismissViewController (see "
                                 "/var/log/xpclaunch.log of the root)\n");
    }
    if (!temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(temporary, ignored);
    }
    return status;
}
