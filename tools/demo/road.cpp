// The road's first half: from signing on to a report whose every question is answered.
#include "road.h"

#include "outcome.h"

#include <PlumoraData/bug_form.h>
#include <PlumoraData/constants.h>
#include <PlumoraData/inbox.h>

#include <ZTMZenthra.h>
#include <ZTMZenthraErrors.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>
#include <foundation/format.h>
#include <foundation/json.h>

using platform::Value;

namespace {

// Keeps the library's answer for signOn, which polls the response field while it turns the run
// loop. The field stays null until an answer has come.
class SignInDelegate : public ZTMExternalZenthraDelegate {
public:
    void zenthraAuthenticationDidEndWithResponse(ZTMZenthra &, const ZTMAuthenticationResponseRef &r) override {
        response = r;
    }
    Panelry::ViewControllerRef zenthraParentViewController(ZTMZenthra &) override { return nullptr; }
    ZTMAuthenticationResponseRef response;
};

// An empty optional is worded as a timeout, so callers waiting on an Outcome pass nullopt when the
// wait itself ran out.
std::string describe(const std::optional<platform::Error> &error) {
    return error ? error->localizedDescription() : std::string("no answer within the step limit");
}

// Text is returned as it stands, without the quotes JSON would put round it; other values are
// written as JSON.
std::string shown(const Value &value) {
    if (const auto *text = value.asText())
        return *text;
    auto written = platform::json::write(value);
    return written.ok() ? *written : "?";
}

// What the demo answers to a question that asks for text.
std::string textAnswer(const PLRQuestion &question) {
    // A question without a role, or with one other than title or description, gets the last text,
    // so each text question has a non-empty answer.
    auto role = question.role().value_or("");
    if (role == PLRRoleTitle)
        return "Wi-Fi drops after the phone wakes";
    if (role == PLRRoleDescription)
        return "The phone leaves the network each time it wakes from sleep.";
    return "Sleep the phone for a minute, wake it, and watch the Wi-Fi icon.";
}

// The choice the demo makes: "Yes" where it is offered, otherwise the first real choice.
std::optional<Value> choiceAnswer(const PLRQuestion &question) {
    // Remembers a fallback while the search for "Yes" goes on: with a prompt, "No" and "Yes" the
    // prompt is skipped, "No" is remembered and "Yes" returned. Without a usable choice the result
    // is empty, and answerQuestions leaves the question open.
    std::optional<Value> first;
    for (const auto &choice : question.choices().value_or(std::vector<PLRQuestionChoice>{})) {
        if (choice.isPrompt() || !choice.value())
            continue;
        if (choice.title() == "Yes")
            return choice.value();
        if (!first)
            first = choice.value();
    }
    return first;
}

} // namespace

Road::Road(Transcript &transcript, testing_signon::Standin &signon, testing_portal::PortalStandin &portal,
           testing_signon::Account account)
    : transcript_(transcript), signon_(signon), portal_(portal), account_(std::move(account)) {}

// Releases the response, form and project before the data object they were obtained from, and all
// of them before the main loop thread is stopped. The flag covers a walk that ended in signOn,
// where that thread was never started.
Road::~Road() {
    collector_.reset();
    response_.reset();
    form_.reset();
    project_.reset();
    data_.reset();
    if (mainLoopStarted_)
        platform::Queue::stopMainLoopThread();
}

bool Road::fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

// Runs the steps in table order and stops at the first that returns false. The order is fixed by
// what the steps leave in the members: signOn sets ticket_ for logIn, logIn makes data_,
// refreshProjects picks project_, openBugForm takes form_ from it, and startReport sets the
// response_ that answerQuestions fills.
bool Road::walk() {
    struct Step {
        const char *title;
        bool (Road::*run)();
    };
    static const Step steps[] = {
        {"sign on with the demo account", &Road::signOn},
        {"log in to the portal", &Road::logIn},
        {"refresh the projects", &Road::refreshProjects},
        {"open the bug form", &Road::openBugForm},
        {"start a new report", &Road::startReport},
        {"answer every question", &Road::answerQuestions},
        {"gather the required files", &Road::gatherFiles},
        {"submit the report", &Road::submit},
        {"wait for the response to be marked complete", &Road::followOutbox},
        {"the portal's record of the response", &Road::readPortalRecord},
        {"the archive the submissions host received", &Road::readReceivedArchive},
    };
    for (const auto &step : steps) {
        transcript_.beginStep(step.title);
        // One deadline serves a whole step, not each wait in it: if the project list takes 20 of
        // the 60 seconds, the details of all projects share the remaining 40.
        deadline_ = std::chrono::steady_clock::now() + kStepLimit;
        if (!(this->*step.run)())
            return false;
    }
    return true;
}

bool Road::signOn() {
    auto zenthra = ZTMZenthra::sharedInstance();
    auto delegate = std::make_shared<SignInDelegate>();
    zenthra->setDelegate(delegate);
    auto request = ZTMRequest::externalAuthenticationRequest();
    request->setRealm(account_.realm);
    request->setUserName(account_.user);
    request->setAppID(PLRVConstants::DSAuthAppID());
    request->setAppIDKey(PLRVConstants::DSAuthAppKey());
    say(platform::format("account %@ in realm %@, password (hidden)", account_.user, account_.realm));
    zenthra->authenticateWithRequest(request, account_.password);
    // The answer arrives through the delegate while this thread turns its run loop, so a plain
    // blocking wait would not do. Turns of at most a second let the deadline be checked again and
    // again.
    while (!delegate->response && std::chrono::steady_clock::now() < deadline_)
        platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(1), true);
    // Taken back before any of the returns below, because the delegate is local to this method.
    // Its response can still be read through the local pointer.
    zenthra->setDelegate(nullptr);
    if (!delegate->response)
        return fail("the sign-on library did not answer");
    if (delegate->response->error() || !delegate->response->token())
        return fail("sign-on failed: " + describe(delegate->response->error()));
    ticket_ = *delegate->response->token();
    auto check = signon_.verifyTicket(*ticket_);
    if (!check.ok())
        return fail("the sign-on service does not know the ticket: " + check.message);
    // The portal checks a sign-on ticket with the service; the stand-in takes the ones it issued.
    portal_.acceptTickets({*ticket_});
    say(platform::format("ticket %@ (%d characters), verified by the sign-on service", masked(*ticket_),
                         static_cast<int64_t>(ticket_->size())));
    return true;
}

bool Road::logIn() {
    platform::Queue::startMainLoopThread();
    // Set before anything in this step can fail, so the destructor stops the thread after a failed
    // login too.
    mainLoopStarted_ = true;
    data_ = PLRData::make();
    Outcome<bool> loggedIn;
    data_->loginManager()->loginWithUsername(account_.user, *ticket_,
                                             [done = loggedIn.setter()](bool ok, PLRLoginProblems) { done(ok); });
    // Two layers: an empty result means the deadline passed, while a result holding false means
    // the portal said no.
    auto ok = loggedIn.wait(deadline_);
    if (!ok || !*ok)
        return fail(ok ? "the portal refused the login" : "the login did not finish");
    say(platform::format("participant %@ logged in", portal_.participant().userName));
    return true;
}

bool Road::refreshProjects() {
    Outcome<bool> changed;
    // The observer is in place before the refresh is asked for, so a notification that comes at
    // once is not missed.
    auto token = data_->notificationCenter().addObserver(
        PLRLocalDataDidChangeNotification, nullptr, [done = changed.setter()](const auto &) { done(true); });
    data_->refreshProjects();
    if (!changed.wait(deadline_))
        return fail("the project list did not arrive");
    std::vector<std::shared_ptr<PLRProject>> projects;
    // The list is filled through a reference and read right after, which relies on onMain
    // returning only when the block has run. The other onMain blocks that set locals or members
    // rely on it too.
    onMain([&] { projects = data_->projects().value_or(std::vector<std::shared_ptr<PLRProject>>{}); });
    // The project list asks for each project's details (its forms, builds and mailboxes).
    for (const auto &project : projects) {
        Outcome<std::optional<platform::Error>> details;
        onMain([&] {
            data_->refreshProjectDetailsForProject(project, [done = details.setter()](const auto &, const auto &e) { done(e); });
        });
        auto error = details.wait(deadline_);
        // The outer optional is empty on a timeout; the inner one holds an error when the refresh
        // failed. Success is an outer value with an empty inner one.
        if (!error || *error)
            return fail("project details: " + describe(error ? *error : std::nullopt));
    }
    onMain([&] {
        PLRDraftsInbox drafts;
        PLRSubmittedInbox submitted;
        for (const auto &project : projects) {
            say(platform::format("project \"%@\": %d forms, %d drafts, %d submitted", project->name().value_or("?"),
                                 static_cast<int64_t>(project->bugForms().size()),
                                 static_cast<int64_t>(drafts.inboxItemsForProject(project, {}).size()),
                                 static_cast<int64_t>(submitted.inboxItemsForProject(project, {}).size())));
            // The first project with an active form of type 0 is kept; the loop goes on only to
            // print the others.
            if (!project_ && project->activeBugFormWithType(0))
                project_ = project;
        }
    });
    if (!project_)
        return fail("no project has an active bug form");
    return true;
}

bool Road::openBugForm() {
    onMain([&] { form_ = project_->activeBugFormWithType(0); });
    Outcome<std::optional<platform::Error>> refreshed;
    // Only the request is made inside onMain. The wait stays outside it, so the block does not
    // hold up the main loop until the deadline.
    onMain([&] { data_->refreshBugForm(form_, [done = refreshed.setter()](const auto &, const auto &e) { done(e); }); });
    auto error = refreshed.wait(deadline_);
    if (!error || *error)
        return fail("the bug form did not load: " + describe(error ? *error : std::nullopt));
    onMain([&] {
        say(platform::format("\"%@\"", form_->name().value_or("?")));
        for (const auto &group : form_->questionGroups())
            say(platform::format("  group \"%@\": %d questions", group->title().value_or(""),
                                 static_cast<int64_t>(group->questions().size())));
    });
    return true;
}

bool Road::startReport() {
    Outcome<std::shared_ptr<PLRFormResponse>> started;
    onMain([&] {
        data_->newFormResponseForBugForm(form_, [done = started.setter()](const auto &r, const auto &) { done(r); });
    });
    auto response = started.wait(deadline_);
    // The callback's error is dropped, so a timeout and a null response end in the same message.
    if (!response || !*response)
        return fail("no new response was started");
    response_ = *response;
    onMain([&] { responseID_ = response_->ID().value_or(0); });
    say(platform::format("response %d started", responseID_));
    return true;
}

// Fills the open questions in memory, then saves the response once. A question is skipped when it
// already has values, is hidden, has answer type 5 or is not expected at the moment it is looked
// at.
bool Road::answerQuestions() {
    size_t answered = 0;
    onMain([&] {
        // Twice: an answer can make a later conditional question expected.
        for (int pass = 0; pass < 2; ++pass) {
            // The second pass picks up a question placed before the one it depends on: it is not
            // expected in pass one, the other is then answered "Yes", and pass two finds it open.
            // Questions filled in pass one are no longer open, so they are not counted twice.
            for (const auto &group : form_->questionGroups()) {
                for (const auto &question : group->questions()) {
                    auto answer = response_->answerForQuestionID(Value(question->ID().value_or(0)));
                    // A missing answer object also gives false, and the test of open comes first
                    // below, so answer is not null when its value is set.
                    bool open = answer && !(answer->values() && !answer->values()->empty());
                    if (!open || !question->visible() || question->answerType() == 5 ||
                        !response_->isAnswerExpectedForQuestion(*question))
                        continue;
                    // Types 0 and 1 get text; the remaining types, with 5 already skipped, are
                    // answered from their choices.
                    std::optional<Value> value = question->answerType() <= 1 ? std::optional<Value>(Value(textAnswer(*question)))
                                                                             : choiceAnswer(*question);
                    if (!value)
                        continue;
                    answer->setAnswerValue(*value);
                    ++answered;
                    say(platform::format("%@%@ -> %@", question->isConditional() || question->conditionQuestionID()
                                                            ? std::string("(now expected) ")
                                                            : std::string(),
                                         question->text().value_or("?"), shown(*value)));
                }
            }
        }
    });
    if (answered == 0)
        return fail("the form has no question to answer");
    Outcome<std::optional<platform::Error>> saved;
    onMain([&] { data_->saveFormResponse(response_, [done = saved.setter()](const auto &e) { done(e); }); });
    auto error = saved.wait(deadline_);
    if (!error || *error)
        return fail("the answers were not saved: " + describe(error ? *error : std::nullopt));
    say(platform::format("%d answers saved", static_cast<int64_t>(answered)));
    return true;
}
