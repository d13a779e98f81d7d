// Messages as a program: its values, and one collection for a host, on the test's clock.
#include <Messages/SDQMessagesExtension.h>

#include <SondexStandins/process_test.h>

#include <foundation/files.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

using platform::Value;

namespace {

class MessagesProcessTest : public sondex_testing::ExtensionProcessTest {};

TEST_F(MessagesProcessTest, SwitchedOnItHandsOverTheCollectedLog) {
    // Built in the test itself, because info can be asked of the provider without a running
    // program.
    SDQMessagesExtension extension;
    EXPECT_EQ(extension.info(), (SDQWire::ExtensionInfo{false, false, false}));
    // Set before the program starts, so the switch is already on when the host asks for
    // attachments.
    ASSERT_TRUE(
        platform::preferences::setValue("BrevanneLogging", Value(true), kSDQLoggingPreferenceDomain).ok());
    startProgramsNamed({"Messages"});
    sondex_standins::Pace pace(platform::seconds(5),
                               [] { return platform::files::exists("/var/db/standins/Tracehold.jsonl"); });
    auto items = sondex_standins::gather("com.corvane.Sondex.Messages", Value::dictionary(), pace);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    // The folder is checked apart from the name, and the name begins with the "Messages" of
    // kSDQMessagesValues.
    EXPECT_EQ((*items)[0]->path.deletingLastPathComponent().path(), "/var/mobile/Library/Logs/Tracehold");
    EXPECT_EQ((*items)[0]->path.lastPathComponent(), "Messages-1.log");
}

} // namespace
