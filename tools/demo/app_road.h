// The main road through the feedback application itself: the built program, started under the
// demo's device root, driven over its driver socket as a person would use it. Each step acts, then
// waits (at most kStepLimit) until the screen shows what the step expects, and prints the screen.
#pragma once

#include "app_process.h"
#include "transcript.h"

#include <testing/signon/standin.h>

#include <string>

class AppRoad {
public:
    AppRoad(Transcript &transcript, std::string program, testing_signon::Account account);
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

    // Waits until `text` is on screen; expect() then prints the screen.
    bool awaitText(const std::string &text, const std::string &missing);
    bool expect(const std::string &text, const std::string &missing);
    bool act(const platform::Status &status, const std::string &what);
    bool printScreen();
    bool fail(std::string problem);

    Transcript &transcript_;
    std::string program_;
    testing_signon::Account account_;
    AppProcess app_;
    std::string problem_;
    std::string lastScreen_;
};
