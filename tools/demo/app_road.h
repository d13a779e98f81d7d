// The main road through the feedback application itself: the built program, started under the
// demo's device root, driven over its driver socket as a person would use it, from launch and
// sign-in through composing, answering, gathering and submitting a report to its summary under
// "Submitted". Each step acts, then waits (at most kStepLimit) until the screen shows what the step
// expects, and prints the screen.
#pragma once

#include "answers.h"
#include "app_process.h"
#include "step_limit.h"
#include "transcript.h"

#include <testing/portal/portal_standin.h>
#include <testing/signon/standin.h>

#include <memory>
#include <string>
#include <vector>

class AppRoad {
public:
    AppRoad(Transcript &transcript, testing_portal::PortalStandin &portal, std::string program,
            testing_signon::Account account, std::vector<DemoAnswer> answers);
    // Every step in order; false at the first that did not see what it expected (see problem()).
    bool walk();
    const std::string &problem() const { return problem_; }
    // The last screen the driver read (secrets hidden), for a failure report.
    const std::string &lastScreen() const { return lastScreen_; }
    // Ends the application (by its pid).
    void stop() { app_.stop(); }

private:
    bool launch();
    bool acceptAgreement();
    bool signIn();
    bool seeProjectList();
    bool compose();
    bool answerQuestions();
    bool answer(const DemoAnswer &answer);
    bool gather();
    bool submit();
    bool watchOutbox();
    bool openSubmitted();

    // Waits until `text` is on screen; expect() then prints the screen.
    bool awaitText(const std::string &text, const std::string &missing);
    bool expect(const std::string &text, const std::string &missing);
    bool act(const platform::Status &status, const std::string &what);
    bool printScreen();
    bool fail(std::string problem);

    Transcript &transcript_;
    testing_portal::PortalStandin &portal_;
    std::string program_;
    testing_signon::Account account_;
    std::vector<DemoAnswer> answers_;
    AppProcess app_;
    std::string problem_;
    std::string lastScreen_;
    // Holds the submissions host's answer to the upload, so the row is seen while it uploads.
    std::shared_ptr<testing_http::Release> uploadHold_;
};
