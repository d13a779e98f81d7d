// The whole screen as the dump shows it in each state, against fixtures (tests/fixtures/<state>.txt).
// DIAGNOSTICS_UPDATE_FIXTURES=1 writes them anew.
#include "fixture.h"

#include <Tessivo/facts.h>

#include <testing/golden_file.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace screens_test {
namespace {

using DumpTest = ScreensTest;

// The name picks the file, so "initial" is compared with initial.txt in the fixtures folder.
void expectFixture(const std::string &name, const std::string &dump) {
    testing_support::expectMatchesGoldenFile(std::string(DIAGNOSTICS_SCREENS_FIXTURES) + "/" + name + ".txt",
                                             dump, "DIAGNOSTICS_UPDATE_FIXTURES", name);
}

TEST_F(DumpTest, EachStateMatchesItsFixture) {
    // The network prompt says Wi-Fi only when this fact is true; otherwise it would say WLAN.
    ASSERT_TRUE(Tessivo::facts::set(Tessivo::facts::File::DeviceProperties, "wapi", Value(true)).ok());
    struct Case {
        const char *name;
        std::function<void()> enter;
    };
    // The lambdas capture the test and read screen_ when called, so they act on the screen made
    // for their own case.
    const std::vector<Case> cases = {
        {"initial", [] {}},
        {"waiting", [this] { screen_->goToWaiting(); }},
        {"suite-running",
         [this] {
             // Goes through uiUpdate because goToUIUpdate may pause its caller on the virtual
             // clock, which this thread has to move on.
             uiUpdate(updateData({{"action", Value("TestSuiteStarting")},
                                  {"viewTitle", Value("VIEW_TITLE_RUNNING")},
                                  {"suiteName", Value("SUITE_DISPLAY")}}),
                      45);
         }},
        {"suite-complete",
         [this] {
             uiUpdate(updateData(
                          {{"action", Value("TestSuiteComplete")}, {"viewTitle", Value("VIEW_TITLE_DONE")}}),
                      -1);
         }},
        {"archived", [this] { screen_->goToArchived(); }},
        {"closing", [this] { screen_->goToUnenroll(); }},
        {"failure", [this] { screen_->goToFailure("The device could not be enrolled."); }},
        {"network-prompt",
         [this] {
             screen_->goToWaiting();
             screen_->showNetworkDisconnect(1);
         }},
        {"terms", [this] { screen_->goToTermsAndConditions(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh screen for each case keeps one state's views out of the next dump.
        makeScreen();
        c.enter();
        // State changes reach the views on the main queue, so the dump is taken after pumping.
        driver_.pump();
        expectFixture(c.name, dump());
    }
}

} // namespace
} // namespace screens_test
