// The general-log lines: the 14-day rule, the selection by log identifier, headers once and first,
// the line breaks, unreadable logs and the one read per object.
#include "log_fixture.h"

#include <thread>

namespace logtests {
namespace {

using Lines = std::vector<std::string>;

// Builds the identifier array in the form getLogLinesForLogIds takes.
Value ids(std::initializer_list<const char *> list) {
    Value::Array out;
    for (const char *id : list)
        out.emplace_back(id);
    return Value(std::move(out));
}

class LogLinesTest : public LogFixture {};

TEST_F(LogLinesTest, NoIdentifiersAnswerNothingWithoutReading) {
    writeLogs("@-1d 10:00,109,x\n", "");
    VKRLogUtilities logs;
    // An absent value, a null value and an empty array are three different inputs with one answer,
    // and none of them may trigger the read.
    for (const std::optional<Value> &none :
         {std::optional<Value>{}, std::optional<Value>{Value()}, std::optional<Value>{Value::array()}})
        EXPECT_EQ(logs.getLogLinesForLogIds(none), Lines{});
    EXPECT_EQ(logs.fileReads(), 0);
}

TEST_F(LogLinesTest, SelectsRecentRecordsAfterTheHeaders) {
    struct Case {
        const char *name;
        std::string system, mobile;
        Value ids;
        Lines expected;
    };
    // Headers come first, then the system log's records, then the mobile log's, each in file order
    // and not sorted by date: "sys" of yesterday precedes "mob" of the day before. In the undated
    // case "1,3,a" matches "3", "1," matches the empty identifier, and "2" is dropped for want of
    // a second field.
    const Case cases[] = {
        {"13 days kept, 15 dropped",
         "Header A\n@-13d 10:00,109,crash\n@-15d 10:00,109,old\n@-1d 10:00,116,hang\n@-2d 10:00,110,other\n",
         "",
         ids({"109", "116"}),
         {"Header A", dated("@-13d 10:00,109,crash"), dated("@-1d 10:00,116,hang")}},
        {"exactly 14 days is dropped",
         "@-14d 10:00,109,edge\n@0d 10:00,109,today\n",
         "",
         ids({"109"}),
         {dated("@0d 10:00,109,today")}},
        {"a header in both logs once, ahead of all records",
         "H\n@-1d 10:00,109,sys\n",
         "H\n@-2d 10:00,109,mob\nH2\n",
         ids({"109"}),
         {"H", "H2", dated("@-1d 10:00,109,sys"), dated("@-2d 10:00,109,mob")}},
        {"a single digit without comma, empty lines and CRLF",
         "7\r\n\r\n@-1d 10:00,198,mem\r\nX\r\n",
         "",
         ids({"198"}),
         {"X", dated("@-1d 10:00,198,mem")}},
        {"undated records are kept; a record needs a second field",
         "1,3,a\n2\n1,\n",
         "",
         ids({"3", ""}),
         {"1,3,a", "1,"}},
        {"one log missing", "", "@-1d 10:00,195,call\n", ids({"195"}), {dated("@-1d 10:00,195,call")}},
        {"invalid UTF-8 fails that log only",
         "@-1d 10:00,109,bad\xff\n",
         "@-1d 10:00,109,good\n",
         ids({"109"}),
         {dated("@-1d 10:00,109,good")}},
        {"other line breaks split too",
         "A\u2028@-1d 10:00,189,q\u2029B\x0b@-1d 10:00,189,r\n",
         "",
         ids({"189"}),
         {"A", "B", dated("@-1d 10:00,189,q"), dated("@-1d 10:00,189,r")}},
    };
    for (const auto &c : cases) {
        (void)files::removeItem(kVKRSystemGeneralLog);
        (void)files::removeItem(kVKRMobileGeneralLog);
        // writeLogs skips empty texts, so the files of the previous case are removed first. The
        // object is new on each round because it keeps what it has read.
        writeLogs(c.system, c.mobile);
        VKRLogUtilities logs;
        EXPECT_EQ(logs.getLogLinesForLogIds(c.ids), c.expected) << c.name;
    }
    EXPECT_TRUE(env_.log().contains("Failed to read file: " + std::string(kVKRSystemGeneralLog)));
}

TEST_F(LogLinesTest, ReadsTheLogsOnceForEveryCaller) {
    writeLogs("H\n@-1d 10:00,109,a\n", "@-1d 10:00,198,b\n");
    VKRLogUtilities logs;
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates. The index is captured by value because the loop goes on changing it.
    std::vector<Lines> answers(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = logs.getLogLinesForLogIds(ids({"109", "198"})); });
    for (auto &t : threads)
        t.join();
    for (const auto &answer : answers)
        EXPECT_EQ(answer, (Lines{"H", dated("@-1d 10:00,109,a"), dated("@-1d 10:00,198,b")}));
    // Two reads are one per log, however many threads asked at once.
    EXPECT_EQ(logs.fileReads(), 2);
    env_.root().writeFile(kVKRSystemGeneralLog, "changed\n");
    // The new file content is not seen, while the narrower selection is: the lines are kept and
    // filtered anew for each call.
    EXPECT_EQ(logs.getLogLinesForLogIds(ids({"109"})), (Lines{"H", dated("@-1d 10:00,109,a")}));
    EXPECT_EQ(logs.fileReads(), 2);
}

} // namespace
} // namespace logtests
