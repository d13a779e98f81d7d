// The main road through the feedback application itself: the built program, started under the
// demo's device root, driven over its driver socket as a person would use it, from launch and
// sign-in through composing, answering, gathering and submitting a report to its summary under
// "Submitted". Each step acts, then waits (at most kStepLimit) until the screen shows what the step
// expects, and prints the screen; a step stops at once when the screen shows a failure instead.
#pragma once

#include "answers.h"
#include "app_process.h"
#include "screen_printer.h"
#include "step_limit.h"
#include "transcript.h"

#include <testing/portal/portal_standin.h>
#include <testing/signon/standin.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppRoad {
public:
    // `fault`: the call the stand-ins refuse for the whole run, if any (--fault).
    AppRoad(Transcript &transcript, testing_portal::PortalStandin &portal, std::string program,
            testing_signon::Account account, std::vector<DemoAnswer> answers,
            std::optional<std::string> fault = std::nullopt);
    // Every step in order; false at the first that did not see what it expected (see problem()).
    bool walk();
    const std::string &problem() const { return problem_; }
    // The last screen the driver read (secrets hidden), for a failure report.
    const std::string &lastScreen() const { return lastScreen_; }
    // The texts the rows show once their files are gathered, one per required row (the system
    // log's file by default).
    void expectGathered(std::vector<std::string> marks) { gatheredMarks_ = std::move(marks); }
    // Ends the application (by its pid).
    void stop() { app_.stop(); }

private:
    bool launch();
    bool acceptAgreement();
    bool signIn();
    bool seeProjectList();
    bool compose();
    bool submitUnanswered();
    bool answerQuestions();
    bool answer(const DemoAnswer &answer);
    bool gather();
    bool submit();
    bool openInbox();
    bool watchOutbox();
    bool openSubmitted();

    // What a wait watches for: a text coming onto the screen, or (gone) leaving it.
    struct Sight {
        std::string text;
        bool gone = false;
    };
    // Waits (at most the step limit) until the first of `sights` is seen; its index, or none.
    std::optional<size_t> awaitFirst(const std::vector<Sight> &sights);
    // Waits until `text` is on screen, failing at once when one of `failures` shows instead (a
    // text the application shows only when something went wrong); expect() then prints the screen.
    bool awaitText(const std::string &text, const std::string &missing,
                   const std::vector<std::string> &failures = {});
    // Waits until the outbox row has left the outbox; false once it shows a failure instead.
    bool awaitRowLeaves();
    // The line of the screen that holds `text` (trimmed), for a failure report.
    std::string lineWith(const std::string &text) const;
    bool expect(const std::string &text, const std::string &missing);
    bool act(const platform::Status &status, const std::string &what);
    bool printScreen();
    bool fail(std::string problem);

    Transcript &transcript_;
    testing_portal::PortalStandin &portal_;
    std::string program_;
    testing_signon::Account account_;
    std::vector<DemoAnswer> answers_;
    std::vector<std::string> gatheredMarks_{"syslog."};
    std::optional<std::string> fault_;
    AppProcess app_;
    ScreenPrinter printer_;
    std::string problem_;
    std::string lastScreen_;
    // Holds the submissions host's answer to the upload, so the row is seen while it uploads.
    std::shared_ptr<testing_http::Release> uploadHold_;
};
