#include "app_road.h"

#include "outcome.h"

#include <ZTMSignInWidget.h>

#include <foundation/format.h>

#include <sstream>

namespace {

// The driver's socket, a device path inside the root.
constexpr const char *kDriverSocket = "/tmp/plumora-driver.sock";
// The last mailbox row of the project list.
constexpr const char *kSubmittedMailbox = "Submitted";
// The sign-on widget's account field, as the screen shows it.
constexpr const char *kAccountPlaceholder = "placeholder=\"john.smith\"";

double stepLimitSeconds() { return std::chrono::duration<double>(kStepLimit).count(); }

// The screen as printed: a secure field shows bullets, and the password never shows even elsewhere.
std::string hideSecret(std::string screen, const std::string &secret) {
    static const std::string hidden = "(hidden)";
    if (secret.empty())
        return screen;
    for (size_t at = screen.find(secret); at != std::string::npos; at = screen.find(secret, at + hidden.size()))
        screen.replace(at, secret.size(), hidden);
    return screen;
}

} // namespace

AppRoad::AppRoad(Transcript &transcript, std::string program, testing_signon::Account account)
    : transcript_(transcript), program_(std::move(program)), account_(std::move(account)) {}

bool AppRoad::fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

bool AppRoad::walk() {
    struct Step {
        const char *title;
        bool (AppRoad::*run)();
    };
    static const Step steps[] = {
        {"launch the application", &AppRoad::launch},
        {"accept the agreement", &AppRoad::acceptAgreement},
        {"sign in with the demo account", &AppRoad::signIn},
        {"see the project list", &AppRoad::seeProjectList},
    };
    for (const auto &step : steps) {
        transcript_.beginStep(step.title);
        if (!(this->*step.run)())
            return false;
    }
    return true;
}

bool AppRoad::printScreen() {
    auto screen = app_.driver().dump();
    if (!screen.ok())
        return fail("the screen could not be read: " + screen.error().localizedDescription());
    lastScreen_ = hideSecret(*screen, account_.password);
    std::istringstream lines(lastScreen_);
    for (std::string line; std::getline(lines, line);)
        transcript_.line("| " + line);
    return true;
}

bool AppRoad::awaitText(const std::string &text, const std::string &missing) {
    auto shown = app_.driver().waitForText(text, stepLimitSeconds());
    if (shown.ok())
        return true;
    printScreen();
    return fail(missing + " (" + shown.error().localizedDescription() + ")");
}

bool AppRoad::expect(const std::string &text, const std::string &missing) {
    return awaitText(text, missing) && printScreen();
}

bool AppRoad::act(const platform::Status &status, const std::string &what) {
    if (status.ok())
        return true;
    printScreen();
    return fail(what + ": " + status.error().localizedDescription());
}

bool AppRoad::launch() {
    auto started = app_.start(program_, kDriverSocket, kStepLimit);
    if (!started.ok())
        return fail("the application did not start: " + started.error().localizedDescription());
    transcript_.line(platform::format("%@ (pid %d), driver at %@", program_, static_cast<int64_t>(app_.pid()),
                                      kDriverSocket));
    return expect("PLRLoginFlowViewController", "the sign-in flow did not appear");
}

bool AppRoad::acceptAgreement() {
    // The agreement covers the sign-in screen until it is accepted; a tap returns once the
    // dismissal it starts has ended.
    return awaitText("PLRVLegalViewController", "the agreement did not appear") &&
           act(app_.driver().tap("Accept"), "the agreement could not be accepted") && printScreen();
}

bool AppRoad::signIn() {
    transcript_.line(platform::format("account %@, password (hidden)", account_.user));
    // The password field's return key is "Go".
    return awaitText(kAccountPlaceholder, "the sign-in fields did not appear") &&
           act(app_.driver().typeIntoTagged(kZTMAccountTextFieldTag, account_.user), "the account could not be typed") &&
           act(app_.driver().typeIntoTagged(kZTMPasswordTextFieldTag, account_.password),
               "the password could not be typed") &&
           act(app_.driver().pressReturn(), "Go could not be pressed") && printScreen();
}

// Once the portal login is done the sign-in flow goes and the list shows its mailboxes (their
// titles as the screen shows them).
bool AppRoad::seeProjectList() {
    return expect(kSubmittedMailbox, "the project list did not show its mailboxes");
}
