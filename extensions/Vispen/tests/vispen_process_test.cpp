// Vispen as a program: off it asks for nothing; switched on by the host it leaves the messaging key
// of the shared file alone.
#include <Vispen/SDQVispenExtension.h>

#include <SondexStandins/process_test.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

using platform::Value;

namespace {

class VispenProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(VispenProcessTest, SwitchingOnLeavesTheMessagingKeyAndCollects) {
    // Stored beforehand as false, so that a switch which also turned this key on would be caught
    // below.
    ASSERT_TRUE(
        platform::preferences::setValue("BrevanneLogging", Value(false), kSDQLoggingPreferenceDomain).ok());
    startProgramsNamed({"Vispen"});
    const std::string vispen = "com.corvane.Sondex.Vispen";
    auto off = sondex_standins::gather(vispen);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->empty());
    // The file's absence shows that gathering while off made no request, beyond merely returning
    // no items.
    EXPECT_FALSE(platform::files::exists("/var/db/standins/Tracehold.jsonl"));

    ASSERT_TRUE(sondex_standins::call(vispen, SDQWire::Operation::EnableLogging).ok());
    // The program wrote the key in another process, so this process's cached values must be
    // dropped before reading.
    platform::preferences::resetCache();
    EXPECT_EQ(platform::preferences::copyValue("CallLogging", kSDQLoggingPreferenceDomain), Value(true));
    EXPECT_EQ(platform::preferences::copyValue("BrevanneLogging", kSDQLoggingPreferenceDomain), Value(false));
    // The pacing condition turns true when the file that was absent above exists, which ties it to
    // the collection request having been made.
    auto on =
        sondex_standins::gather(vispen, Value::dictionary(), sondex_standins::Pace(platform::seconds(5), [] {
                                    return platform::files::exists("/var/db/standins/Tracehold.jsonl");
                                }));
    ASSERT_TRUE(on);
    EXPECT_EQ(names(*on), (std::vector<std::string>{"Vispen-1.log"}));
}

} // namespace
