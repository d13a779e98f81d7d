// Masking secrets for the transcript, and the last calls a failure shows again.
#include "transcript.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(DemoTranscript, MaskedSecretsShowOnlyTheirFirstSixCharacters) {
    struct Case {
        const char *secret;
        const char *shown;
    } cases[] = {
        {"dt-demo-4c81e07b95a2", "dt-dem…"},
        {"abcdefg", "abcdef…"},
        {"abcdef", "…"}, // nothing but the secret itself would show
        {"", "…"},
        {"ééééééé", "éééééé…"}, // characters, not bytes: no character is cut
    };
    for (const auto &c : cases)
        EXPECT_EQ(masked(c.secret), c.shown) << c.secret;
}

TEST(DemoTranscript, KeepsTheLastEightCallsForAFailure) {
    std::FILE *sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Transcript transcript(sink);
    transcript.beginStep("first");
    transcript.beginStep("second");
    for (int i = 0; i < 10; ++i)
        transcript.call("portal", "GET", "/p" + std::to_string(i), i == 9 ? 0 : 200, "");
    EXPECT_EQ(transcript.stepNumber(), 2);
    EXPECT_EQ(transcript.stepTitle(), "second");
    auto calls = transcript.lastCalls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls.front(), "   -> portal GET /p2 200");
    EXPECT_EQ(calls.back(), "   -> portal GET /p9 (cut)");
    std::fclose(sink);
}

} // namespace
