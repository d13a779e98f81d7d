#include "app_road.h"

#include "step_limit.h"

#include <Zenthra/ZTMSignInFieldTags.h>

#include <foundation/format.h>

#include <sstream>

namespace {

// The driver's socket, a device path inside the root.
constexpr const char *kDriverSocket = "/tmp/plumora-driver.sock";
// The project list's mailbox rows, as the screen shows them.
constexpr const char *kSubmittedMailbox = "Submitted";
constexpr const char *kOutboxMailbox = "Outbox";
// Texts of the editor and the outbox, as the screen shows them.
constexpr const char *kGatherTitle = "Gather";
// Several gathered files go into one folder, named by the requirement and the date.
constexpr const char *kGatheredMark = "System logs-";
constexpr const char *kSubmitTitle = "Submit";
constexpr const char *kPrivacyAlertMark = "AlertController";
constexpr const char *kUploadingMark = "Uploading";
constexpr const char *kUploadFailedMark = "Upload failed";
constexpr const char *kSubmissionFailedMark = "Submission failed";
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
                 testing_signon::Account account, std::vector<DemoAnswer> answers)
    : transcript_(transcript), portal_(portal), program_(std::move(program)), account_(std::move(account)),
      answers_(std::move(answers)) {}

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
        {"answer every question", &AppRoad::answerQuestions},
        {"gather the required files", &AppRoad::gather},
        {"submit the report", &AppRoad::submit},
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
           act(app_.driver().typeIntoTagged(kZTMAccountTextFieldTag, account_.user),
               "the account could not be typed") &&
           act(app_.driver().typeIntoTagged(kZTMPasswordTextFieldTag, account_.password),
               "the password could not be typed") &&
           act(app_.driver().pressReturn(), "Go could not be pressed") && printScreen();
}

// Once the portal login is done the sign-in flow goes and the list shows its mailboxes (their
// titles as the screen shows them).
bool AppRoad::seeProjectList() {
    return expect(kSubmittedMailbox, "the project list did not show its mailboxes");
}

bool AppRoad::compose() {
    return act(app_.driver().tap("Compose"), "Compose could not be tapped") &&
           expect("PLRBugFormTableViewController", "the editor did not open");
}

bool AppRoad::answerQuestions() {
    if (!expect("What happened?", "the form's questions did not appear"))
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

bool AppRoad::gather() {
    return act(app_.driver().tap(kGatherTitle), "the files could not be gathered") &&
           expect(kGatheredMark, "the gathered files did not show");
}

// Submit, then the one-time privacy alert, whose "Submit" sends the report.
bool AppRoad::submit() {
    uploadHold_ = std::make_shared<testing_http::Release>();
    portal_.fault(testing_portal::Route::Submit, testing_portal::Fault::delayed(uploadHold_), 1);
    return act(app_.driver().tap(kSubmitTitle), "Submit could not be tapped") &&
           expect(kPrivacyAlertMark, "the privacy alert did not appear") &&
           act(app_.driver().alertAction(kSubmitTitle), "the privacy alert's Submit could not be tapped") &&
           expect(kOutboxMailbox, "the outbox did not appear in the project list");
}

// The submissions host holds its answer until the row has been seen uploading; once the upload
// is answered the portal marks the response complete and the row leaves the outbox.
bool AppRoad::watchOutbox() {
    if (!act(app_.driver().tap(kOutboxMailbox), "the outbox could not be opened") ||
        !awaitText("PLROutboxItemCell", "the outbox shows no row"))
        return false;
    if (!uploadHold_->waitForArrivals(1, kStepLimit)) {
        printScreen();
        return fail("the upload did not reach the submissions host");
    }
    if (!expect(kUploadingMark, "the row did not show its upload"))
        return false;
    transcript_.line("the submissions host answers the upload");
    uploadHold_->release();
    // The row leaves "Uploading" for the outbox's end, or stops at a failure it shows.
    auto moved = app_.driver().waitForTextGone(kUploadingMark, stepLimitSeconds());
    if (!printScreen())
        return false;
    if (!moved.ok())
        return fail("the row stayed at \"Uploading\" (" + moved.error().localizedDescription() + ")");
    for (const char *failure : {kUploadFailedMark, kSubmissionFailedMark})
        if (lastScreen_.find(failure) != std::string::npos)
            return fail(std::string("the row stopped at \"") + failure + "\"");
    auto gone = app_.driver().waitForTextGone("PLROutboxItemCell", stepLimitSeconds());
    if (!gone.ok()) {
        printScreen();
        return fail("the row stayed in the outbox (" + gone.error().localizedDescription() + ")");
    }
    return printScreen();
}

bool AppRoad::openSubmitted() {
    const std::string &title = answers_.front().answer; // the report's title is its first answer
    return act(app_.driver().tap("Back"), "the project list could not be reached") &&
           act(app_.driver().tap(kSubmittedMailbox), "Submitted could not be opened") &&
           awaitText(title, "the response is not in Submitted") &&
           act(app_.driver().tap(title), "the response could not be opened") &&
           expect("PLRVSummaryViewController", "the summary did not appear");
}
