// The framework's two sides as processes: an extension program started by xpclaunch for a host's
// request, on the test's virtual clock. The program is sondex-test-extension, answering as its
// script says, under the identifier "com.corvane.Sondex.WiFi".
#include <Sondex/extension.h>
#include <Sondex/extension_server.h>
#include <Sondex/fake_extensions.h>
#include <Sondex/process_launcher.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/log.h>
#include <foundation/plist.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

using platform::Value;

namespace {

// Starts a launcher for each test and calls the extension program as a host through
// SDQProcessLauncher. A test first writes any files and the JSON script the program answers from,
// then calls start(), which writes the entitlement table before the launcher runs, and only then
// makes requests. Answers may arrive on another thread and are collected in Answers, which the
// tests wait on; effects in the program, such as deleted files or its exit, are polled. Idle time
// runs on the virtual clock, while waits for processes use real time.
constexpr const char *kIdentifier = "com.corvane.Sondex.WiFi";
constexpr const char *kScript = "/var/db/standins/sondex-test-extension.json";

// Takes a sibling of the test's own executable, so the program is found whatever the working
// directory is: a test in /build/t gives /build/t/sondex-test-extension.
std::string testProgram(const std::string &name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

using testing_support::eventually;

// The answers a record's handler got.
struct Answers {
    // Guards got and fileThereAtAnswer, which the handler extends together, so the same index in
    // both means the same answer.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<SDQAttachmentItemRef>> got;
    std::vector<bool> fileThereAtAnswer;
    // The returned handler captures this, so the Answers object must outlive any call to it. It
    // checks for the watched file while still running, before its return can lead to a deletion;
    // with no watched path it records false.
    SDQAttachmentsHandler handler(std::string watched = {}) {
        return [this, watched](const std::vector<SDQAttachmentItemRef> &items) {
            std::lock_guard lock(mutex);
            got.push_back(items);
            fileThereAtAnswer.push_back(!watched.empty() && platform::files::exists(watched));
            changed.notify_all();
        };
    }
    // Gives up with false after 60 real seconds. More answers than count also satisfy it, so a
    // test for exactly one must check the size of got itself.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= count; });
    }
};

class ExtensionProcessTest : public ::testing::Test {
protected:
    // Describes the program to the launcher but starts nothing; start() must follow. The idleExit
    // of 30 is the span that the idle test crosses.
    void SetUp() override {
        launcher_.addService(std::string(kIdentifier) + ".plist",
                             Value::dictionary({{"name", Value(kIdentifier)},
                                                {"program", Value(testProgram("sondex-test-extension"))},
                                                {"services", Value::array({Value(kIdentifier)})},
                                                {"idleExit", Value(30)}}));
    }
    // Keys the entitlements by executable path. The extension gets its own in either case; with
    // entitledHost false this test's executable is left out of the table, so the program sees a
    // caller without the host entitlement.
    void start(bool entitledHost = true) {
        Value::Dictionary table{{testProgram("sondex-test-extension"),
                                 Value::dictionary({{SDQExtensionEntitlement, Value(true)}})}};
        if (entitledHost)
            table.insert_or_assign(std::filesystem::read_symlink("/proc/self/exe").string(),
                                   Value::dictionary({{SDQExtensionHostEntitlement, Value(true)}}));
        auto xml = platform::plist::writeXML(Value(std::move(table)));
        ASSERT_TRUE(xml.ok());
        env_.root().writeFile("/etc/xpc/entitlements.plist", *xml);
        std::string why;
        ASSERT_TRUE(launcher_.start(&why)) << why;
    }
    void script(const Value &value) {
        auto text = platform::json::write(value);
        ASSERT_TRUE(text.ok());
        env_.root().writeFile(kScript, *text);
    }
    // Gives 0 when no program is running, which is how the idle test sees the exit.
    pid_t program() const { return launcher_.child("sondex-test-extension"); }
    std::string systemLog() { return env_.root().readFile("/private/var/log/system.log"); }

    // Declared before launcher_, which is built from its root and so has to be destroyed first.
    testing_support::DeviceEnvironment env_;
    testing_support::Launcher launcher_{env_.root()};
    SDQProcessLauncher hosts_;
};

TEST_F(ExtensionProcessTest, AnEntitledHostGetsTheInfoAndTheItems) {
    env_.root().writeFile("/private/var/mobile/a.log", "a");
    script(Value::dictionary(
        {{"items", Value::array({Value::dictionary({{"path", Value("/var/mobile/a.log")}})})}}));
    start();
    EXPECT_TRUE(hosts_.provides(kIdentifier));
    EXPECT_FALSE(hosts_.provides("com.corvane.Sondex.VPN"));
    EXPECT_EQ(hosts_.loadExtendedInfo(kIdentifier), (SDQWire::ExtensionInfo{false, false, true}));
    Answers answers;
    hosts_.requestAttachments(kIdentifier, Value::dictionary(), answers.handler());
    ASSERT_TRUE(answers.waitFor(1));
    ASSERT_EQ(answers.got[0].size(), 1u);
    EXPECT_EQ(answers.got[0][0]->devicePath(), "/var/mobile/a.log");
}

TEST_F(ExtensionProcessTest, AnIdleProgramEndsAfterThirtySecondsAndStartsAgainOnTheNextRequest) {
    start();
    ASSERT_TRUE(SDQProcessLauncher::call(kIdentifier, SDQWire::Operation::Info).ok());
    const pid_t first = program();
    ASSERT_GT(first, 0);
    // One second short of idleExit, so the program must still be there.
    platform::Clock::advance(platform::seconds(29));
    EXPECT_EQ(program(), first);
    // Idle time counts from when the program saw its last client go, which may come a little after
    // the reply: a second window covers that.
    platform::Clock::advance(platform::seconds(2));
    // The exit follows the clock's advance asynchronously, so it gets two real seconds. The clock
    // then stands at 31; an idle count begun as late as that would end at 61, and the further 31
    // seconds bring the clock to 62.
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (program() != 0 && std::chrono::steady_clock::now() < soon)
        std::this_thread::yield();
    if (program() != 0)
        platform::Clock::advance(platform::seconds(31));
    EXPECT_TRUE(eventually([&] { return program() == 0; }));
    ASSERT_TRUE(SDQProcessLauncher::call(kIdentifier, SDQWire::Operation::Info).ok());
    EXPECT_GT(program(), 0);
}

TEST_F(ExtensionProcessTest, ACallerWithoutTheHostEntitlementIsRefusedAtAcceptAndLogged) {
    start(false);
    // The direct call reports the refusal as an error, while requestAttachments below turns it
    // into one empty answer, so the handler is still called.
    auto reply = SDQProcessLauncher::call(kIdentifier, SDQWire::Operation::Info);
    EXPECT_FALSE(reply.ok());
    Answers answers;
    hosts_.requestAttachments(kIdentifier, Value::dictionary(), answers.handler());
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_TRUE(answers.got[0].empty());
    const std::string line = "Refused a caller without com.corvane.Sondex.extensionHost: pid " +
                             std::to_string(::getpid()) + ", " +
                             std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(eventually([&] { return systemLog().find(line) != std::string::npos; })) << systemLog();
}

TEST_F(ExtensionProcessTest, MarkedFilesGoOnceAttachedOrWhenTheConnectionEnds) {
    env_.root().writeFile("/private/var/mobile/tabs.log", "tabs");
    env_.root().writeFile("/private/var/mobile/kept.log", "kept");
    // The two items differ in their mark, so the survival of kept.log shows that deletion goes by
    // item and not by answer.
    script(Value::dictionary(
        {{"items", Value::array({Value::dictionary({{"path", Value("/var/mobile/tabs.log")},
                                                    {"deleteOnAttach", Value(true)}}),
                                 Value::dictionary({{"path", Value("/var/mobile/kept.log")}})})}}));
    start();
    // Through the record: the file is there for the handler, and gone after "attached".
    Answers answers;
    // The presence of tabs.log is recorded inside the handler, because a check after waitFor would
    // race with the deletion.
    hosts_.requestAttachments(kIdentifier, Value::dictionary(), answers.handler("/var/mobile/tabs.log"));
    ASSERT_TRUE(answers.waitFor(1));
    ASSERT_EQ(answers.got[0].size(), 2u);
    EXPECT_TRUE(answers.got[0][0]->deleteOnAttach);
    EXPECT_TRUE(answers.fileThereAtAnswer[0]);
    EXPECT_TRUE(eventually([] { return !platform::files::exists("/var/mobile/tabs.log"); }));
    EXPECT_TRUE(platform::files::exists("/var/mobile/kept.log"));

    // A host that goes away without "attached": the file goes with its connection.
    env_.root().writeFile("/private/var/mobile/tabs.log", "tabs again");
    auto raw = SDQProcessLauncher::call(kIdentifier, SDQWire::Operation::AttachmentsWithParams);
    ASSERT_TRUE(raw.ok());
    EXPECT_TRUE(eventually([] { return !platform::files::exists("/var/mobile/tabs.log"); }));
    EXPECT_TRUE(platform::files::exists("/var/mobile/kept.log"));
}

TEST_F(ExtensionProcessTest, AProgramKilledInTheMiddleOfACallGivesOneEmptyAnswer) {
    // With hold set, the program leaves the request unanswered and a .holding file appears, which
    // tells the test that the call has reached it before the kill.
    script(Value::dictionary({{"hold", Value(true)}}));
    start();
    Answers answers;
    SDQExtension record(kIdentifier, std::make_shared<SDQProcessLauncher>());
    record.getAttachmentsWithParameters(Value::dictionary(), answers.handler());
    ASSERT_TRUE(
        eventually([] { return platform::files::exists("/var/db/standins/sondex-test-extension.holding"); }));
    // Must stop the test on 0: kill with pid 0 would signal the test's whole process group.
    ASSERT_GT(program(), 0);
    ::kill(program(), SIGKILL);
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_TRUE(answers.got[0].empty());
    EXPECT_TRUE(env_.log().contains("com.corvane.Sondex.WiFi: no attachments"));
    std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.got.size(), 1u);
}

TEST_F(ExtensionProcessTest, AnAnswerOverTenThousandItemsIsRefusedWhole) {
    env_.root().writeFile("/private/var/mobile/a.log", "a");
    // One listed item is multiplied through copies, so an oversized answer needs just one real
    // file.
    script(Value::dictionary(
        {{"items", Value::array({Value::dictionary({{"path", Value("/var/mobile/a.log")}})})},
         {"copies", Value(int64_t(SDQWire::kMaximumItems))}}));
    start();
    Answers answers;
    hosts_.requestAttachments(kIdentifier, Value::dictionary(), answers.handler());
    ASSERT_TRUE(answers.waitFor(1));
    // The answer is not cut down to the limit; the handler gets an empty list.
    EXPECT_TRUE(answers.got[0].empty());
    EXPECT_TRUE(env_.log().contains("more than 10000 items"));
}

TEST_F(ExtensionProcessTest, TheManagerTakesAFakeFirstThenTheProgramThenNothing) {
    env_.root().writeFile("/private/var/mobile/a.log", "a");
    script(Value::dictionary(
        {{"items", Value::array({Value::dictionary({{"path", Value("/var/mobile/a.log")}})})}}));
    start();
    // Both sources now offer the identifier under different file names, so the name that gather
    // returns tells which one answered.
    env_.root().writeFile(
        SDQFakeLauncher::kDeviceFile,
        R"({"extensions": {"com.corvane.Sondex.WiFi": {"items": [{"name": "fake.log"}]}}})");
    auto &manager = SDQExtensionManager::sharedInstance();
    // Reloads on each call so that a removed file takes effect. It gives "none" for no record,
    // "[]" for an empty answer, and otherwise the first item's name.
    auto gather = [&] {
        manager.loadExtensions();
        auto record = manager.extensionForIdentifier(kIdentifier);
        if (!record)
            return std::string("none");
        Answers answers;
        record->getAttachmentsWithParameters(Value::dictionary(), answers.handler());
        EXPECT_TRUE(answers.waitFor(1));
        return answers.got[0].empty() ? std::string("[]") : answers.got[0][0]->path.lastPathComponent();
    };
    EXPECT_EQ(gather(), "fake.log");
    // Each removal takes away the source that answered last, so the next gather has to fall to the
    // one behind it.
    ASSERT_TRUE(platform::files::removeItem(SDQFakeLauncher::kDeviceFile).ok());
    EXPECT_EQ(gather(), "a.log");
    ASSERT_TRUE(platform::files::removeItem(SDQProcessLauncher::configurationPath(kIdentifier)).ok());
    EXPECT_EQ(gather(), "none");
}

} // namespace
