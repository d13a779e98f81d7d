#include "app_road.h"

#include "step_limit.h"

#include <Zenthra/ZTMSignInFieldTags.h>

#include <foundation/format.h>

#include <algorithm>
#include <sstream>

namespace {

// The driver's socket, a device path inside the root.
constexpr const char *kDriverSocket = "/tmp/plumora-driver.sock";
// The project list's mailbox rows, as the screen shows them.
constexpr const char *kInboxMailbox = "Inbox";
constexpr const char *kSubmittedMailbox = "Submitted";
constexpr const char *kOutboxMailbox = "Outbox";
// The data set's one announcement, unread until it is opened.
constexpr const char *kAnnouncementTitle = "Welcome to the wrist phone seed";
constexpr const char *kUnreadMark = "image=unread-dot";
// An alert on screen, as the dump shows it.
constexpr const char *kAlertMark = "alert \"";
// The project list when its projects could not be loaded.
constexpr const char *kProjectsFailedMark = "Your projects could not be loaded.";
// Texts of the editor and the outbox, as the screen shows them.
constexpr const char *kGatherTitle = "Gather";
constexpr const char *kSubmitTitle = "Submit";
constexpr const char *kPrivacyAlertMark = "AlertController";
constexpr const char *kMissingAnswersMark = "alert \"Missing Answers\"";
constexpr const char *kErrorArrowMark = "image=missing-question";
constexpr const char *kUploadingMark = "Uploading";
constexpr const char *kUploadFailedMark = "Upload failed";
constexpr const char *kSubmissionFailedMark = "Submission failed";
constexpr const char *kOutboxRowMark = "PLROutboxItemCell";
// How long one look at the screen waits before the next sight is looked for.
constexpr double kLookSeconds = 0.25;
// The sign-on widget's account field, as the screen shows it.
constexpr const char *kAccountPlaceholder = "placeholder=\"john.smith\"";

double stepLimitSeconds() { return std::chrono::duration<double>(kStepLimit).count(); }

// The screen as printed: a secure field shows bullets, and the password never shows even elsewhere.
std::string hideSecret(std::string screen, const std::string &secret) {
    static const std::string hidden = "(hidden)";
    if (secret.empty())
        return screen;
    for (size_t at = screen.find(secret); at != std::string::npos;
         at = screen.find(secret, at + hidden.size()))
        screen.replace(at, secret.size(), hidden);
    return screen;
}

} // namespace

AppRoad::AppRoad(Transcript &transcript, testing_portal::PortalStandin &portal, std::string program,
                 testing_signon::Account account, std::vector<DemoAnswer> answers,
                 std::optional<std::string> fault)
    : transcript_(transcript), portal_(portal), program_(std::move(program)), account_(std::move(account)),
      answers_(std::move(answers)), fault_(std::move(fault)) {}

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
        {"compose a new report", &AppRoad::compose},
        {"submit before answering", &AppRoad::submitUnanswered},
        {"answer every question", &AppRoad::answerQuestions},
        {"gather the required files", &AppRoad::gather},
        {"submit the report", &AppRoad::submit},
        {"see the unread announcement in the Inbox", &AppRoad::openInbox},
        {"watch the outbox row until the response is complete", &AppRoad::watchOutbox},
        {"open the response in Submitted", &AppRoad::openSubmitted},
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
    for (const auto &line : printer_.lines(lastScreen_))
        transcript_.line("| " + line);
    return true;
}

std::optional<size_t> AppRoad::awaitFirst(const std::vector<Sight> &sights) {
    // Each look is a wait inside the application, so a sight is seen as soon as it happens.
    auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    do {
        for (size_t i = 0; i < sights.size(); ++i) {
            double look = sights.size() == 1 ? stepLimitSeconds() : kLookSeconds;
            auto seen = sights[i].gone ? app_.driver().waitForTextGone(sights[i].text, look)
                                       : app_.driver().waitForText(sights[i].text, look);
            if (seen.ok())
                return i;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string AppRoad::lineWith(const std::string &text) const {
    std::istringstream lines(lastScreen_);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            return line.substr(std::min(line.find_first_not_of(' '), line.size()));
    return text;
}

bool AppRoad::awaitText(const std::string &text, const std::string &missing,
                        const std::vector<std::string> &failures) {
    std::vector<Sight> sights{{text}};
    for (const auto &failure : failures)
        sights.push_back({failure});
    auto seen = awaitFirst(sights);
    if (seen == 0u)
        return true;
    printScreen();
    if (!seen)
        return fail(missing + " (timed out waiting for \"" + text + "\")");
    return fail(missing + ": the screen shows " + lineWith(sights[*seen].text));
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
           act(app_.driver().typeIntoTagged(kZTMAccountTextFieldTag, account_.user),
               "the account could not be typed") &&
           act(app_.driver().typeIntoTagged(kZTMPasswordTextFieldTag, account_.password),
               "the password could not be typed") &&
           act(app_.driver().pressReturn(), "Go could not be pressed") && printScreen();
}

// Once the portal login is done the sign-in flow goes and the list shows its mailboxes (their
// titles as the screen shows them).
bool AppRoad::seeProjectList() {
    return awaitText(kSubmittedMailbox, "the project list did not show its mailboxes",
                     {kProjectsFailedMark, kAlertMark}) &&
           printScreen();
}

// The project's announcements came with its details when the editor opened; the unread one's row
// carries the unread dot. The list is left without opening it.
bool AppRoad::openInbox() {
    return act(app_.driver().tap(kInboxMailbox), "the Inbox could not be opened") &&
           awaitText(kAnnouncementTitle, "the announcement is not in the Inbox") &&
           expect(kUnreadMark, "the announcement does not show as unread") &&
           act(app_.driver().tap("Back"), "the project list could not be reached again");
}

bool AppRoad::compose() {
    return act(app_.driver().tap("Compose"), "Compose could not be tapped") &&
           expect("PLRBugFormTableViewController", "the editor did not open");
}

// The form refuses a submission without its required answers and marks each with the error arrow.
bool AppRoad::submitUnanswered() {
    return awaitText("What happened?", "the form's questions did not appear", {kAlertMark}) &&
           act(app_.driver().tap(kSubmitTitle), "Submit could not be tapped") &&
           expect(kMissingAnswersMark, "the missing answers were not pointed out") &&
           act(app_.driver().alertAction("OK"), "the alert could not be closed") &&
           expect(kErrorArrowMark, "the unanswered questions show no error arrow");
}

bool AppRoad::answerQuestions() {
    if (!awaitText("What happened?", "the form's questions did not appear", {kAlertMark}) || !printScreen())
        return false;
    for (const auto &answer : answers_)
        if (!this->answer(answer))
            return false;
    return printScreen();
}

// A question opens its editor: a text editor with a Done button, or a list of choices.
bool AppRoad::answer(const DemoAnswer &answer) {
    if (!awaitText(answer.question, "the question \"" + answer.question + "\" is not on screen") ||
        !act(app_.driver().tap(answer.question),
             "the question \"" + answer.question + "\" could not be opened"))
        return false;
    transcript_.line(platform::format("%@%@ -> %@",
                                      answer.conditional ? std::string("(now expected) ") : std::string(),
                                      answer.question, answer.answer));
    if (answer.kind == DemoAnswer::Kind::Text)
        return awaitText("PLRBugFormTextTableViewController", "the text editor did not open") &&
               act(app_.driver().type("", answer.answer), "the answer could not be typed") &&
               act(app_.driver().tap("Done"), "the answer could not be kept");
    return awaitText("PLRBugFormDetailTableViewController", "the choices did not open") &&
           act(app_.driver().tap(answer.answer), "the choice could not be made");
}

// Each required row has a Gather button of its own, gone once its files are in; the first one on
// screen is tapped until every row shows what it gathered (a gathered file shows under its name).
bool AppRoad::gather() {
    std::vector<Sight> awaited;
    for (const auto &mark : gatheredMarks_)
        awaited.push_back({mark});
    while (!awaited.empty()) {
        if (!act(app_.driver().tap(kGatherTitle), "the files could not be gathered"))
            return false;
        auto seen = awaitFirst(awaited);
        if (!seen) {
            printScreen();
            return fail("the gathered files did not show (timed out waiting for \"" + awaited.front().text +
                        "\")");
        }
        awaited.erase(awaited.begin() + static_cast<std::ptrdiff_t>(*seen));
    }
    return printScreen();
}

// Submit, then the one-time privacy alert, whose "Submit" sends the report. The submissions host
// holds its answer so the row is seen uploading, unless the run refuses every upload.
bool AppRoad::submit() {
    if (fault_ != "submit") {
        uploadHold_ = std::make_shared<testing_http::Release>();
        portal_.fault(testing_portal::Route::Submit, testing_portal::Fault::delayed(uploadHold_), 1);
    }
    return act(app_.driver().tap(kSubmitTitle), "Submit could not be tapped") &&
           expect(kPrivacyAlertMark, "the privacy alert did not appear") &&
           act(app_.driver().alertAction(kSubmitTitle), "the privacy alert's Submit could not be tapped") &&
           expect(kOutboxMailbox, "the outbox did not appear in the project list");
}

bool AppRoad::awaitRowLeaves() {
    auto seen = awaitFirst({{kOutboxRowMark, true}, {kUploadFailedMark}, {kSubmissionFailedMark}});
    if (!printScreen())
        return false;
    if (!seen)
        return fail("the row stayed in the outbox (timed out)");
    if (*seen == 1)
        return fail(std::string("the row stopped at \"") + kUploadFailedMark + "\"");
    if (*seen == 2)
        return fail(std::string("the row stopped at \"") + kSubmissionFailedMark + "\"");
    return true;
}

// The submissions host holds its answer until the row has been seen uploading; once the upload
// is answered the portal marks the response complete and the row leaves the outbox. A row that
// failed to upload is tapped once, as a participant would, which starts its submission again.
bool AppRoad::watchOutbox() {
    if (!act(app_.driver().tap(kOutboxMailbox), "the outbox could not be opened") ||
        !awaitText(kOutboxRowMark, "the outbox shows no row"))
        return false;
    // A submission that failed before its upload shows the failure instead of the upload.
    if (uploadHold_ && awaitFirst({{kUploadingMark}, {kUploadFailedMark}}) == 0u) {
        if (!uploadHold_->waitForArrivals(1, kStepLimit)) {
            printScreen();
            return fail("the upload did not reach the submissions host");
        }
        if (!printScreen())
            return false;
        transcript_.line("the submissions host answers the upload");
    }
    if (uploadHold_)
        uploadHold_->release(); // a later upload goes straight through
    if (awaitRowLeaves())
        return true;
    if (lastScreen_.find(kUploadFailedMark) == std::string::npos)
        return false;
    const size_t calls = transcript_.callCount();
    transcript_.line("the participant taps the failed row");
    if (!act(app_.driver().tap(answers_.front().answer), "the failed row could not be tapped"))
        return false;
    // The row may still read as failed until the new attempt reaches a stand-in.
    if (!transcript_.waitForCallsBeyond(calls, kStepLimit)) {
        printScreen();
        return fail("the tap on the failed row started nothing");
    }
    return awaitRowLeaves();
}

bool AppRoad::openSubmitted() {
    const std::string &title = answers_.front().answer; // the report's title is its first answer
    return act(app_.driver().tap("Back"), "the project list could not be reached") &&
           act(app_.driver().tap(kSubmittedMailbox), "Submitted could not be opened") &&
           awaitText(title, "the response is not in Submitted") &&
           act(app_.driver().tap(title), "the response could not be opened") &&
           expect("PLRVSummaryViewController", "the summary did not appear");
}
