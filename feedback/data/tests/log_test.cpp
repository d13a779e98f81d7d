// The two loggers: thresholds, caller names, messages as data, and bodies with credentials withheld.
#include <PlumoraData/constants.h>
#include <PlumoraData/log.h>
#include <PlumoraData/testing/environment_test.h>

#include <testing/log_capture.h>

#include <foundation/text.h>
#include <foundation/user_defaults.h>

namespace {

// Checks what the two loggers write and what they leave out, with the user defaults acting as
// their switches. Each test sets the defaults it needs, opens a LogCapture before the calls whose
// lines it wants, and looks at the captured text; formatted bodies and request descriptions are
// checked directly as returned strings. The clock is virtual, so the time stamps come from the
// test environment.
class LogTest : public plr_test::EnvironmentTest {
protected:
    LogTest() : EnvironmentTest(testing_support::ClockMode::Virtual) {}
    // The standard defaults are shared by all tests in the process, so a level or switch set by
    // one test would otherwise change the next.
    void SetUp() override {
        defaults().removeObject(PLRLogLevelKey);
        defaults().removeObject(PLRNetworkLoggerDataKey);
        defaults().removeObject(PLRNetworkLoggerSpamKey);
    }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standard(); }
    static platform::Data bytes(std::string_view text) { return platform::utf8Data(text); }
};

TEST_F(LogTest, ThresholdDecidesWhichLevelsPrint) {
    // Without a stored level nothing prints, not even errors. Level 2 lets errors and warnings
    // through, and level 4 lets all four through.
    struct Row {
        std::optional<int64_t> level;
        std::vector<bool> printed; // error, warn, info, debug
    };
    for (const Row &row : {Row{std::nullopt, {false, false, false, false}},
                           Row{2, {true, true, false, false}}, Row{4, {true, true, true, true}}}) {
        // The unset case needs the key removed: storing a number would test a level and not the
        // absence of one.
        if (row.level)
            defaults().setInteger(PLRLogLevelKey, *row.level);
        else
            defaults().removeObject(PLRLogLevelKey);
        // A new capture for each row keeps lines printed under an earlier level out of this row's
        // checks.
        testing_support::LogCapture capture;
        PLRLog::logError("-[T e]", "error line");
        PLRLog::logWarn("-[T w]", "warn line");
        PLRLog::logInfo("-[T i]", "info line");
        PLRLog::logDebug("-[T d]", "debug line");
        EXPECT_EQ(capture.contains("error line"), row.printed[0]);
        EXPECT_EQ(capture.contains("warn line"), row.printed[1]);
        EXPECT_EQ(capture.contains("info line"), row.printed[2]);
        EXPECT_EQ(capture.contains("debug line"), row.printed[3]);
    }
}

TEST_F(LogTest, LineShapeCallerAndPercentSigns) {
    defaults().setInteger(PLRLogLevelKey, 4);
    testing_support::LogCapture capture;
    PLRLog::logInfo(PLR_CALLER("-[PLRData refreshProjects]"), "%@ projects", 3);
    // The percent signs here are in an argument, not in the format, and must come out unchanged.
    PLRLog::logInfo(PLR_PLAIN_CALLER, "%@", "100% done %d");
    // Of the caller text only the method part, +[PLRLog thing:], is kept; the words around it are
    // dropped.
    PLRLog::log("x +[PLRLog thing:] y", "50% off");
    auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find(" PLR: -[PLRData refreshProjects] - 3 projects\n"), std::string::npos)
        << texts[0];
    EXPECT_NE(texts[1].find(" PLR: Unknown - 100% done %d\n"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find(" PLR: +[PLRLog thing:] - 50% off\n"), std::string::npos) << texts[2];
    EXPECT_NE(texts[0].find("26"), std::string::npos) << "stamp from the virtual clock: " << texts[0];
}

TEST_F(LogTest, BodiesArePrettyRawOrWithheld) {
    struct Row {
        const char *body;
        bool error;
        // No value means that the body has no text form at all, as with bytes that are not UTF-8.
        std::optional<std::string> shown;
    };
    // The same JSON is indented when there is no error and left compact when there is one.
    // Credentials are removed from parsed JSON by key, at any depth. Text that cannot be parsed is
    // withheld whole and only its size is shown: "token=s3cret&x=1" is 12 + 4 = 16 bytes.
    const std::vector<Row> rows = {
        {R"({"a":1})", false, std::string("{\n  \"a\" : 1\n}")},
        {R"({"a":1})", true, std::string(R"({"a":1})")},
        {"plain text", false, std::string("plain text")},
        {R"({"token":"s3cret","user":{"device_token":"d3v","Auth_Token":"x"},"ok":[{"token":"t"}]})", false,
         std::string("{\n  \"ok\" : [\n    {\n\n    }\n  ],\n  \"user\" : {\n\n  }\n}")},
        {R"({"token":"s3cret","n":1})", true, std::string(R"({"n":1})")},
        {"token=s3cret&x=1", false, std::string("<withheld: 16 bytes>")},
        {"token=s3cret", true, std::string("<withheld: 12 bytes>")},
        // Unparsed bodies name their credentials in any case.
        {"Auth_Token: s3cret", false, std::string("<withheld: 18 bytes>")},
        {"TOKEN=s3cret", true, std::string("<withheld: 12 bytes>")},
        {R"({"Token":"s3cret","n":1})", true, std::string(R"({"n":1})")},
        {"\xff\xfe", false, std::nullopt},
    };
    for (const Row &row : rows) {
        auto shown = PLRVNetworkLogger::formattedData(
            bytes(row.body),
            row.error ? std::optional<platform::Error>(platform::Error("D", 1)) : std::nullopt);
        // Only the nested row has "ok" in its expected text. It is searched for leftover secrets
        // and key names, and the continue then skips the exact comparison.
        if (row.shown && row.shown->find("ok") != std::string::npos) {
            ASSERT_TRUE(shown) << row.body;
            EXPECT_EQ(shown->find("s3cret"), std::string::npos);
            EXPECT_EQ(shown->find("d3v"), std::string::npos);
            EXPECT_EQ(shown->find("token"), std::string::npos) << *shown;
            EXPECT_EQ(shown->find("Auth_Token"), std::string::npos) << *shown;
            continue;
        }
        EXPECT_EQ(shown, row.shown) << row.body;
    }
}

TEST_F(LogTest, RequestDescriptionsAndTheSpamSwitch) {
    auto url = platform::URL::fromString("https://portal.example.test/sp/x");
    // The body is handed in but the data switch is off, so the description ends after the address.
    std::string plain =
        PLRVNetworkLogger::describeRequest(url, "GET", bytes(R"({"token":"s3cret"})"), std::nullopt);
    EXPECT_EQ(plain, std::string("\n(") + PLRVNetworkLogger::buildTime() +
                         ") GET: https://portal.example.test/sp/x \n\n");

    defaults().setBool(PLRNetworkLoggerDataKey, true);
    std::string withBody =
        PLRVNetworkLogger::describeRequest(url, "POST", bytes(R"({"token":"s3cret","a":2})"), std::nullopt);
    EXPECT_EQ(withBody.find("s3cret"), std::string::npos);
    EXPECT_NE(withBody.find("\"a\" : 2"), std::string::npos);
    // A single 0xff byte is not valid UTF-8, so there is no text to show and "(null)" stands in
    // its place.
    EXPECT_NE(PLRVNetworkLogger::describeRequest(url, "GET", bytes("\xff"), std::nullopt).find("(null)"),
              std::string::npos);

    testing_support::LogCapture capture;
    PLRVNetworkLogger::logRequestWithURL(url, "GET", std::nullopt, std::nullopt);
    // Must be checked before the second call, since both calls write the same line into the same
    // capture.
    EXPECT_FALSE(capture.contains("GET: https://portal.example.test/sp/x"));
    defaults().setBool(PLRNetworkLoggerSpamKey, true);
    PLRVNetworkLogger::logRequestWithURL(url, "GET", std::nullopt, std::nullopt);
    EXPECT_TRUE(capture.contains("GET: https://portal.example.test/sp/x"));
}

} // namespace
