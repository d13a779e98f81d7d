// The extension manager and fakes: which identifiers resolve, one answer per request, the scripted
// delay on the virtual clock, the device file, and the recorded parameters.
#include <Sondex/extension.h>
#include <Sondex/fake_extensions.h>

#include <foundation/files.h>

#include <testing/temp_device_root.h>
#include <testing/virtual_clock.h>

#include <dispatch/queue.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace platform;

// Drives SDQExtensionManager inside the test process, with SDQFakeLauncher scripts in place of
// programs. The fakes come either from a launcher handed to setLauncher or from the JSON device
// file that loadExtensions reads. The manager is a shared instance, so TearDown takes the launcher
// out before the clock and the device root go. A delayed answer needs two steps in order: the
// virtual clock must reach the delay, and then the test must run the main queue.
class SondexTest : public testing_support::TempDeviceRootFixture {
protected:
    void SetUp() override {
        TempDeviceRootFixture::SetUp();
        clock_ = std::make_unique<testing_support::VirtualClockScope>();
    }
    void TearDown() override {
        SDQExtensionManager::sharedInstance().setLauncher(nullptr);
        clock_.reset();
        TempDeviceRootFixture::TearDown();
    }
    std::unique_ptr<testing_support::VirtualClockScope> clock_;
};

TEST_F(SondexTest, OnlyThePlatformsOwnProvidedIdentifiersResolve) {
    auto fakes = std::make_shared<SDQFakeLauncher>();
    // An empty script is enough to make the launcher provide an identifier.
    fakes->script("com.corvane.Sondex.WiFi", {});
    fakes->script("com.example.Other", {});
    auto &manager = SDQExtensionManager::sharedInstance();
    manager.setLauncher(fakes);
    manager.loadExtensions();
    EXPECT_TRUE(manager.extensionForIdentifier("com.corvane.Sondex.WiFi"));
    EXPECT_FALSE(manager.extensionForIdentifier("com.example.Other")); // provided, but not the platform's
    EXPECT_FALSE(manager.extensionForIdentifier("com.corvane.Sondex.VPN")); // the platform's, not installed
    EXPECT_FALSE(manager.extensionForIdentifier(""));
    // Pins the size of the known list, so adding an identifier means changing this number too.
    EXPECT_EQ(SDQExtensionManager::knownIdentifiers().size(), 11u);
}

TEST_F(SondexTest, AnswersAfterTheDelayOnceWithItsFilesAndRecordsTheParameters) {
    auto fakes = std::make_shared<SDQFakeLauncher>();
    SDQFakeScript script;
    // The three items are a file of 1000 bytes, a link to /etc/passwd, and one whose file is not
    // created, as the checks at the end confirm.
    script.items = {{"system.log", 1000, std::nullopt, false},
                    {"link", 0, std::string("/etc/passwd"), false},
                    {"gone", 0, std::nullopt, true}};
    script.delay = seconds(30);
    script.answerOnMain = true;
    script.answersTwice = true;
    fakes->script("com.corvane.Sondex.Syslog", script);
    SDQExtensionManager::sharedInstance().setLauncher(fakes);
    auto extension =
        SDQExtensionManager::sharedInstance().extensionForIdentifier("com.corvane.Sondex.Syslog");
    ASSERT_TRUE(extension);
    extension->loadExtendedInfo();
    EXPECT_TRUE(extension->extendedInfoLoaded());

    std::atomic<int> calls{0};
    std::vector<SDQAttachmentItemRef> received;
    Value parameters =
        Value::dictionary({{SDQExtensionAttachmentsParamBundleIDKey, Value::array({"com.corvane.x"})}});
    // The handler writes to locals by reference, so its answers must arrive before the test
    // returns.
    extension->getAttachmentsWithParameters(parameters, [&](const std::vector<SDQAttachmentItemRef> &items) {
        ++calls;
        received = items;
    });
    // Running the queue before the clock moves shows that the delay holds the answer back, and not
    // a queue that was never run.
    Queue::main()->runUntilIdle();
    EXPECT_EQ(calls, 0); // not before its delay
    Clock::advance(seconds(30));
    Queue::main()->runUntilIdle();
    EXPECT_EQ(calls, 1); // it answered twice; the host hears it once
    // The fake filters nothing: the link and the item without a file are delivered too, so a host
    // has to cope with both.
    ASSERT_EQ(received.size(), 3u);
    std::string folder = SDQFakeLauncher::folderFor("com.corvane.Sondex.Syslog");
    EXPECT_EQ(*received[0]->path.filePath(), folder + "/system.log");
    EXPECT_EQ(files::attributes(folder + "/system.log")->size, 1000u);
    EXPECT_TRUE(received[0]->modificationDate);
    EXPECT_EQ(files::attributesOfLink(folder + "/link")->type, files::FileType::Link);
    EXPECT_FALSE(files::exists(folder + "/gone"));
    // One request leaves one record, although the script answered it twice.
    ASSERT_EQ(fakes->parameters("com.corvane.Sondex.Syslog").size(), 1u);
    EXPECT_EQ(fakes->parameters("com.corvane.Sondex.Syslog")[0], parameters);
}

TEST_F(SondexTest, TheDeviceFileDescribesTheFakes) {
    root().writeFile(
        SDQFakeLauncher::kDeviceFile,
        R"({"extensions": {"com.corvane.Sondex.WiFi": {"items": [{"name": "wifi.log", "size": 5}], "queue": "main"},
                                        "com.corvane.Sondex.VPN": {"neverAnswers": true}}})");
    auto &manager = SDQExtensionManager::sharedInstance();
    // No launcher is set in this test, so the fakes come from the device file.
    manager.loadExtensions();
    auto wifi = manager.extensionForIdentifier("com.corvane.Sondex.WiFi");
    auto vpn = manager.extensionForIdentifier("com.corvane.Sondex.VPN");
    ASSERT_TRUE(wifi && vpn);
    // The weights tell the two apart: the one wifi item adds 1, while an answer from vpn would add
    // 100, so a total of 1 means that vpn stayed silent.
    int answers = 0;
    wifi->getAttachmentsWithParameters(Value::dictionary(),
                                       [&](const auto &items) { answers += static_cast<int>(items.size()); });
    vpn->getAttachmentsWithParameters(Value::dictionary(), [&](const auto &) { answers += 100; });
    Queue::main()->runUntilIdle();
    EXPECT_EQ(answers, 1);

    // A broken file installs nothing.
    root().writeFile(SDQFakeLauncher::kDeviceFile, R"({"extensions": {"../x": {}}})");
    manager.loadExtensions();
    // The earlier load is dropped as well: this identifier resolved before the broken file was
    // read.
    EXPECT_FALSE(manager.extensionForIdentifier("com.corvane.Sondex.WiFi"));
}

} // namespace
