// Each screen as the dump shows it while it runs, against fixtures (tests/fixtures/<screen>.txt).
// DIAGNOSTICS_UPDATE_FIXTURES=1 writes them anew.
#include "fixture.h"

namespace screen_tests_test {
namespace {

using DumpTest = ScreenTestsTest;

// Every region is 100 by 80, so "a" at x 0 and "b" at x 100 lie side by side without overlapping.
Value region(int x, int y) {
    return Value::dictionary({{"xPos", x}, {"yPos", y}, {"width", 100}, {"height", 80}});
}

TEST_F(DumpTest, EachScreenMatchesItsFixture) {
    const Value map = Value::dictionary({{"a", region(0, 0)}, {"b", region(100, 0)}});
    struct Case {
        const char *name;
        std::function<void()> begin;
    };
    // Each start is wrapped in a function so that it runs at its own turn in the loop; building
    // the list shows no screen.
    const std::vector<Case> cases = {
        {"touch-response",
         [&] {
             start<VKRTouchResponseTest>(
                 3903,
                 Value::dictionary({{"touchMap", map}, {"blockColor", "00FF00"}, {"timeoutSeconds", 10}}));
             // Inside "a" and outside "b", so the dump shows one region touched and one not.
             driver_.tapAt({20, 20});
         }},
        {"touch-accuracy",
         [&] {
             // Fixed draws keep the order of the two positions, and with it the dump, the same on
             // every run.
             screen_tests_testing::setDraws({0, 0});
             start<VKRTouchAccuracyTest>(
                 3904, Value::dictionary(
                           {{"blockWidth", 40},
                            {"blockHeight", 30},
                            {"positions", Value::array({Value::dictionary({{"xPos", 100}, {"yPos", 200}}),
                                                        Value::dictionary({{"xPos", 10}, {"yPos", 20}})})}}));
         }},
        {"unexpected-touch",
         [&] {
             start<VKRUnexpectedTouchTest>(3905, Value::dictionary({{"touchMap", map},
                                                                    {"fadeColor", "CCCCCC"},
                                                                    {"touchColor", "FF0000"},
                                                                    {"minutesToRun", 2}}));
             // 61 seconds is just past the first of the two minutes, so the dump catches the
             // screen part of the way through.
             driver_.advance(platform::seconds(61));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.begin();
        expectDumpMatches(c.name);
        // The screen has to be gone before the next case starts, or it would still be there in the
        // next dump.
        device_->currentTest()->cancel();
        driver_.pump();
    }
}

} // namespace
} // namespace screen_tests_test
