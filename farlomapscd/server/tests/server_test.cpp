// The server's queues and its answers from the phone's own state: PING and FETCH_RESOURCE.
#include "fixture.h"

#include <Skorvath/defaults.h>
#include <Skorvath/resource_folders.h>
#include <foundation/device_root.h>
#include <foundation/preferences.h>

#include <unistd.h>

namespace flc_test {
namespace {

// The cap depends on what the preference holds when a server starts. The first server finds none
// and uses 51200 bytes, which is 50 times 1024. The old server is dropped, the setting is written,
// and a second one is started, which reports 4096. Writing the setting after the second
// startServer() would not test the same thing.
TEST_F(ServerTest, TheTileQueueCapsBytesInFlightAtTheDefaultOrTheSetting) {
    startServer();
    EXPECT_EQ(server_->tileMessageQueue()->maximumInFlightMessagesSize(), 51200u);
    server_.reset();
    ASSERT_TRUE(platform::preferences::setValue("DeviceConnection.MaxInFlightMessagesSize.Tiles",
                                                platform::Value(4096), kSKVDefaultsDomain));
    startServer();
    EXPECT_EQ(server_->tileMessageQueue()->maximumInFlightMessagesSize(), 4096u);
}

TEST_F(ServerTest, PingAnswersTheMarkerUnlessARunningMapsApplicationIsRequiredAndMissing) {
    bool running = false;
    // The callback reads the local through a reference each time it is called, so the loop can
    // flip the state of the maps application under one running server instead of building a new
    // one for each case.
    options_.mapsApplicationRunning = [&running] { return running; };
    startServer();
    struct Case {
        // No value means the argument is left out of the message, which is not the same as sending
        // false. Both succeed with the maps application not running. Of the four cases, the one
        // that fails is true sent while running is false.
        std::optional<bool> require;
        bool running;
        bool success;
    } cases[] = {{std::nullopt, false, true}, {false, false, true}, {true, true, true}, {true, false, false}};
    for (const auto &c : cases) {
        running = c.running;
        std::vector<fl::FLArgument> arguments;
        if (c.require)
            arguments.push_back(boolArgument(fl::PING_REQUIRE_MAPS_RUNNING, *c.require));
        Answer answer = ask(message(fl::PING, arguments));
        ASSERT_EQ(answer.calls, 1);
        ASSERT_TRUE(answer.reply) << (answer.error ? answer.error->description() : "");
        if (c.success) {
            // Success is told by the presence of a DATA argument, not by its contents: the tag is
            // there and the value is unset. Code that looks for bytes in it would take a good
            // answer for an empty one.
            ASSERT_EQ(answer.reply->arguments().size(), 1u);
            EXPECT_EQ(answer.reply->arguments()[0].tag(), fl::DATA);
            EXPECT_FALSE(answer.reply->arguments()[0].hasDataValue());
        } else {
            // A refusal also travels as an ordinary reply with the error among its contents, which
            // is why answer.reply is asserted before the two outcomes part. Checking answer.error
            // alone would miss it.
            auto error = replyError(*answer.reply);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), flc::kFLCServerDomain);
            EXPECT_EQ(error->code(), flc::kUnusableRequest);
        }
    }
}

TEST_F(ServerTest, OnlyWebAndMapsURLsReachTheWorkspace) {
    std::vector<std::string> opened;
    bool opens = true;
    // Both captures are by reference: the list shows which URLs got as far as the workspace, and
    // the returned flag plays the workspace's own verdict for the current case.
    options_.openURL = [&](const std::string &url) {
        opened.push_back(url);
        return opens;
    };
    startServer();
    struct Case {
        std::optional<std::string> url;
        bool workspaceOpens;
        bool success;
        bool reachesWorkspace;
    } cases[] = {
        {"maps://?q=here", true, true, true},     {"https://example.org/x", true, true, true},
        {"HTTP://example.org", true, true, true}, {"maps://?q=there", false, false, true},
        {"tel:123", true, false, false},          {"file:///etc/passwd", true, false, false},
        {"no scheme", true, false, false},        {std::nullopt, true, false, false},
    };
    for (const auto &c : cases) {
        // Emptied for each case, so the size checked below counts the hand-overs of this URL alone
        // and would also reveal one opened twice.
        opened.clear();
        opens = c.workspaceOpens;
        std::vector<fl::FLArgument> arguments;
        if (c.url)
            arguments.push_back(stringArgument(fl::URL, *c.url));
        Answer answer = ask(message(fl::OPEN_URL, arguments));
        const std::string name = c.url.value_or("(none)");
        ASSERT_TRUE(answer.reply) << name;
        EXPECT_EQ(opened.size(), c.reachesWorkspace ? 1u : 0u) << name;
        auto error = replyError(*answer.reply);
        EXPECT_EQ(!error, c.success) << name;
        if (error) {
            EXPECT_EQ(error->domain(), flc::kFLCServerDomain) << name;
            // Both kinds of failure carry the same code, so the wrist cannot tell a refused scheme
            // from a workspace that would not open the URL.
            EXPECT_EQ(error->code(), flc::kURLNotOpened) << name;
        }
    }
}

// Lays out two resource folders, a file outside both, and one link leading out and one staying
// inside, all before the server starts. The tests then differ only in the name they ask for and
// the regional flag.
class ResourceTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        caches_ = SKVResourceCachesDirectory() + "/Resources";
        ASSERT_TRUE(platform::files::createFolder(caches_).ok());
        ASSERT_TRUE(platform::files::createFolder(SKVRegionalResourcesDirectory()).ok());
        ASSERT_TRUE(
            platform::files::writeAtomically(caches_ + "/style.dat", std::string("style bytes")).ok());
        // This file exists in the regional folder and not in the caches folder, so getting it back
        // proves that the flag chose the folder.
        ASSERT_TRUE(platform::files::writeAtomically(SKVRegionalResourcesDirectory() + "/region.dat",
                                                     std::string("local"))
                        .ok());
        // The target of the outward link really exists, so when "outward" is refused the reason is
        // where it leads, not a missing file.
        ASSERT_TRUE(platform::files::writeAtomically("/var/mobile/secret", std::string("secret")).ok());
        link("/var/mobile/secret", caches_ + "/outward");
        link(caches_ + "/style.dat", caches_ + "/inward");
        startServer();
    }
    // Only the place of the link is turned into a host path; the text stored in it stays a device
    // path. FollowLast::No is needed because the last component is the link itself, which must not
    // be resolved. A failed ASSERT returns from this function alone, and SetUp carries on.
    static void link(const std::string &target, const std::string &at) {
        auto host = platform::device::hostPath(at, platform::device::FollowLast::No);
        ASSERT_TRUE(host.ok());
        ASSERT_EQ(::symlink(target.c_str(), host->c_str()), 0);
    }
    // A missing name is left out of the message, while the regional flag is sent in both states.
    Answer fetch(const std::optional<std::string> &name, bool regional = false) {
        std::vector<fl::FLArgument> arguments;
        if (name)
            arguments.push_back(stringArgument(fl::RESOURCE_NAME, *name));
        arguments.push_back(boolArgument(fl::RESOURCE_IS_REGIONAL, regional));
        return ask(message(fl::FETCH_RESOURCE, arguments));
    }
    std::string caches_;
};

TEST_F(ResourceTest, AFileInsideItsFolderComesBackWhole) {
    struct Case {
        // "inward" is a link to style.dat in the same folder, so it gives the same bytes: links
        // are followed as long as they end inside the folder.
        const char *name;
        bool regional;
        const char *contents;
    } cases[] = {
        {"style.dat", false, "style bytes"}, {"region.dat", true, "local"}, {"inward", false, "style bytes"}};
    for (const auto &c : cases) {
        Answer answer = fetch(std::string(c.name), c.regional);
        ASSERT_EQ(answer.calls, 1) << c.name;
        ASSERT_TRUE(answer.reply) << c.name;
        const fl::FLArgument *data = answer.reply->argumentForTag(fl::DATA);
        ASSERT_TRUE(data && data->dataValue()) << c.name;
        EXPECT_EQ(std::string(data->dataValue()->begin(), data->dataValue()->end()), c.contents) << c.name;
        // It travelled compressed; the wrist's connection expanded it.
        EXPECT_EQ(answer.reply->arguments().size(), 1u) << c.name;
    }
}

TEST_F(ResourceTest, NamesThatLeaveTheFolderOrNameNothingAreUnusable) {
    // The fourth name climbs out, comes back into the folder and then climbs two levels, so it is
    // the resolved path that decides. "." resolves to the folder itself, which is no file to send,
    // and "outward" looks harmless as text but leads to the file outside.
    const std::optional<std::string> names[] = {std::nullopt,  "",        "../x", "../Resources/../../secret",
                                                "/etc/passwd", "outward", "."};
    for (const auto &name : names) {
        Answer answer = fetch(name);
        ASSERT_EQ(answer.calls, 1) << name.value_or("(none)");
        ASSERT_TRUE(answer.reply) << name.value_or("(none)");
        EXPECT_FALSE(answer.reply->argumentForTag(fl::DATA)) << name.value_or("(none)");
        auto error = replyError(*answer.reply);
        ASSERT_TRUE(error) << name.value_or("(none)");
        EXPECT_EQ(error->domain(), flc::kFLCServerDomain) << name.value_or("(none)");
        EXPECT_EQ(error->code(), flc::kUnusableRequest) << name.value_or("(none)");
    }
}

TEST_F(ResourceTest, ReadFailuresAreAnsweredWithThePosixError) {
    // SetUp has already started the server, yet the limit written here takes effect, so it is read
    // after the start. "style bytes" is 11 bytes long, over the limit of 8, and gives EFBIG;
    // "missing.dat" gives ENOENT.
    ASSERT_TRUE(platform::preferences::setValue("DeviceConnection.MaxExpandedArgumentSize",
                                                platform::Value(8), kSKVDefaultsDomain));
    ASSERT_TRUE(platform::files::writeAtomically(caches_ + "/small", std::string("12345678")).ok());
    struct Case {
        const char *name;
        int code;
    } cases[] = {{"missing.dat", ENOENT}, {"style.dat", EFBIG}};
    for (const auto &c : cases) {
        Answer answer = fetch(std::string(c.name));
        ASSERT_TRUE(answer.reply) << c.name;
        auto error = replyError(*answer.reply);
        ASSERT_TRUE(error) << c.name;
        // The domain is that of the system error, not the server's own as for unusable names, so
        // the wrist can tell a bad request from a file that could not be read.
        EXPECT_EQ(error->domain(), platform::Error::posix(c.code).domain()) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
    }
}

} // namespace
} // namespace flc_test
