// The pure tables of the loop: the status texts, the command numbers and the back-off lengths.
#include "fixture.h"

namespace engine_test {
namespace {

TEST(LoopTables, StatesReportTheirTextsAndEveryOtherNumberIsUnknown) {
    // The numbers are not contiguous: 0 to 3 and 8 have no text of their own, and both 12 and -1
    // report Reset. The rows 14 and -2 check just outside the two ends.
    const std::pair<int, const char *> rows[] = {
        {0, "unknown"},
        {1, "unknown"},
        {2, "unknown"},
        {3, "unknown"},
        {4, "Idle"},
        {5, "UIUpdateCompleted"},
        {6, "TestInProgress"},
        {7, "TestCompleted"},
        {8, "unknown"},
        {9, "SendResultsInProgress"},
        {10, "SendResultsCompleted"},
        {11, "Paused"},
        {12, "Reset"},
        {13, "Unenroll"},
        {-1, "Reset"},
        {14, "unknown"},
        {-2, "unknown"},
    };
    for (const auto &[state, text] : rows)
        EXPECT_EQ(statusToString(state), text) << state;
}

TEST(LoopTables, CommandTextsMapToTheirNumbersAndAnythingElseIsNone) {
    // Matching is exact, so a different case or a trailing space gives 0, the same as None. Error
    // is the one text with a negative number.
    const std::pair<const char *, int> rows[] = {
        {"None", 0},
        {"Idle", 1},
        {"UpdateUI", 2},
        {"StartNewTest", 3},
        {"SendTestResults", 4},
        {"Pause", 5},
        {"Resume", 6},
        {"Continue", 7},
        {"Abort", 8},
        {"Archive", 9},
        {"Exit", 10},
        {"Error", -1},
        {"idle", 0},
        {"", 0},
        {"Exit ", 0},
    };
    for (const auto &[text, number] : rows) {
        // The function takes a pointer to a string, so that a missing command can be passed as
        // null; that case also gives 0.
        std::string command = text;
        EXPECT_EQ(serverCommandFromString(&command), number) << text;
    }
    EXPECT_EQ(serverCommandFromString(nullptr), 0);
}

TEST(LoopTables, BackoffIsOneSecondUnlessInterruptibleThenFibonacciUpToThirteen) {
    // The wait equals the Fibonacci number at the counter, with 0 treated like 1: counter 6 gives
    // 8 and counter 7 gives 13. Counter 40 would be over a hundred million seconds without the
    // cap.
    const std::pair<int, int> interruptible[] = {{0, 1}, {1, 1}, {2, 1},  {3, 2},  {4, 3},
                                                 {5, 5}, {6, 8}, {7, 13}, {40, 13}};
    for (const auto &[counter, seconds] : interruptible) {
        EXPECT_EQ(VKRCoordinator::backoffLength(counter, true), std::chrono::seconds(seconds)) << counter;
        // A wait that cannot be interrupted stays at one second however high the counter is.
        EXPECT_EQ(VKRCoordinator::backoffLength(counter, false), std::chrono::seconds(1)) << counter;
    }
}

TEST(LoopTables, NetworkCodesAreTheUrlLoadingFailuresOnly) {
    for (int64_t code : {-2000, -1200, -1021, -1020, -1019, -1014, -1010, -1009, -1008, -1006, -1005, -1004,
                         -1003, -1002, -1001})
        EXPECT_TRUE(VKRCoordinator::isNetworkErrorCode(code)) << code;
    // -1007 and -1011 lie between accepted codes, so a plain range test would not do. 1001 checks
    // that the sign counts.
    for (int64_t code : {0, -1, -1000, -1007, -1011, -1050, -1051, 1001})
        EXPECT_FALSE(VKRCoordinator::isNetworkErrorCode(code)) << code;
}

} // namespace
} // namespace engine_test
