// The agent as a process under the launcher on the shared virtual clock: a client tool in another
// process uploads an encrypted file and downloads it again through the stand-in, the agent's own
// checks refuse what they must, and it exits 10 virtual seconds after its last reply.
#include "process_fixture.h"

#include <foundation/files.h>

#include <sys/stat.h>

using namespace zqktest;
using platform::Clock;
using platform::seconds;

TEST_F(AgentProcessTest, AnEncryptedUploadDownloadsAsTheSameBytesAndTheAgentExitsAfterTenIdleSeconds) {
    writeSized("/var/mobile/Media/photo.jpg", size_t(1) << 20);
    ToolRun up = Tool({"upload", "/var/mobile/Media/photo.jpg", "--encrypt", "--id", "t1"}).wait();
    ASSERT_EQ(up.status, 0) << testing::PrintToString(up.lines);
    EXPECT_EQ(up.reply["success"], "true");
    // The reply values are all text, so these checks count characters and not bytes.
    EXPECT_EQ(up.reply["signature"].size(), 66u);
    EXPECT_FALSE(up.reply["ownerID"].empty());
    // The requestor from the token answer comes back as the owner, and is also the last part of
    // the URL, joined with a slash.
    EXPECT_EQ(up.reply["requestURLString"], standin_->mediaURL() + "/" + up.reply["ownerID"]);
    EXPECT_EQ(up.reply["encryptionKey"].size(), 64u);
    EXPECT_GT(up.progress, 0u);
    EXPECT_FALSE(hasTemporaryFolders(env_.root().hostPath("/tmp"))) << "the encrypted file is gone";
    // What the service holds is sealed, not the photo.
    auto stored = standin_->committed(up.reply["ownerID"], up.reply["signature"]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->substr(0, 4), "VNK1");
    // The size reported is that of the sealed file and not of the 1 MiB photo. The download below
    // has to be given this same number.
    EXPECT_EQ(up.reply["fileSize"], std::to_string(stored->size()));

    // Everything the receiving side needs comes from the first reply: signature, owner, URL, size
    // and key.
    ToolRun down =
        Tool({"download", "--to", "/var/mobile/Media/received.jpg", "--signature", up.reply["signature"],
              "--owner", up.reply["ownerID"], "--url", up.reply["requestURLString"], "--size",
              up.reply["fileSize"], "--key", up.reply["encryptionKey"], "--id", "t2"})
            .wait();
    ASSERT_EQ(down.status, 0) << testing::PrintToString(down.lines);
    EXPECT_EQ(down.reply["transferID"], "t2");
    // The decrypted file keeps the name that was asked for but lies in another folder, which is
    // why the reply's path is used for the comparison.
    const std::string path = down.reply["path"];
    EXPECT_EQ(path.substr(path.rfind('/')), "/received.jpg");
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(env_.root().readFile(path) == env_.root().readFile("/var/mobile/Media/photo.jpg"))
        << "bytes equal";
    EXPECT_FALSE(platform::files::exists("/var/mobile/Media/received.jpg"))
        << "the sealed download is removed";

    // No token, key or file byte in the agent's log.
    platform::log::flushSystemLog();
    const std::string log = env_.root().readFile("/var/log/system.log");
    // Shows that the log really has content; on an empty one the absence checks below would pass
    // without proving anything.
    EXPECT_NE(log.find("ZQKTransferAgent woke up"), std::string::npos);
    EXPECT_EQ(log.find(up.reply["encryptionKey"]), std::string::npos);
    for (const auto &request : standin_->server().requests()) {
        if (auto bearer = request.header("Authorization")) {
            // The first 7 characters, "Bearer " with its space, are cut off, so the token alone is
            // searched for.
            EXPECT_EQ(log.find(bearer->substr(7)), std::string::npos);
        }
    }

    // Nine idle seconds must leave the agent running and the tenth must end it, which pins the
    // limit from both sides.
    Clock::advance(seconds(9));
    EXPECT_TRUE(agentEnd().empty());
    Clock::advance(seconds(1));
    EXPECT_EQ(waitForAgentEnd(), "exited with status 0");
}

TEST_F(AgentProcessTest, TwoOverlappingRequestsKeepTheAgentUpUntilTenSecondsAfterTheSecond) {
    writeSized("/var/mobile/Media/a.bin", 1000);
    writeSized("/var/mobile/Media/b.bin", 2000);
    // Holds the token answers back so the requests overlap: the first is due at 5 seconds, the
    // second starts at 3 and is due at 8.
    standin_->setTokenDelay(seconds(5));
    Tool first({"upload", "/var/mobile/Media/a.bin"});
    // The virtual clock may move only once the first request has arrived; otherwise the two would
    // not start 3 seconds apart.
    ASSERT_TRUE(standin_->waitForTokenRequests(1));
    Clock::advance(seconds(3));
    Tool second({"upload", "/var/mobile/Media/b.bin"});
    ASSERT_TRUE(standin_->waitForTokenRequests(2));
    // Arrival alone is not enough: both answers must be waiting in their delay before the tools
    // are run to their end.
    while (standin_->tokenRequestsDelayed() < 2)
        std::this_thread::yield();
    runTools({&first, &second});
    ToolRun a = first.wait(), b = second.wait();
    EXPECT_EQ(a.reply["success"], "true") << testing::PrintToString(a.lines);
    EXPECT_EQ(b.reply["success"], "true") << testing::PrintToString(b.lines);
    // Counted from the later of the two replies. An agent that timed itself from the first would
    // be gone by now.
    Clock::advance(seconds(9));
    EXPECT_TRUE(agentEnd().empty());
    Clock::advance(seconds(1));
    EXPECT_EQ(waitForAgentEnd(), "exited with status 0");
}

TEST_F(AgentProcessTest, TheAgentRefusesWhatItsCallerMayNotReachAndSendsNothing) {
    ASSERT_TRUE(platform::files::createFolder("/var/mobile/Media/folder").ok());
    ASSERT_EQ(::mkfifo(env_.root().hostPath("/var/mobile/Media/pipe").c_str(), 0644), 0);
    struct Case {
        const char *path;
        // The codes are POSIX error numbers: 2 is ENOENT for the missing file, 21 EISDIR for the
        // folder, 13 EACCES for the pipe and 18 EXDEV for the path that climbs out with "..".
        const char *error;
    } cases[] = {
        {"/var/mobile/Media/none", "QOBPOSIXErrorDomain 2"},
        {"/var/mobile/Media/folder", "QOBPOSIXErrorDomain 21"},
        {"/var/mobile/Media/pipe", "QOBPOSIXErrorDomain 13"},
        {"/../../etc/passwd", "QOBPOSIXErrorDomain 18"},
    };
    for (const Case &c : cases) {
        ToolRun run = Tool({"upload", c.path}).wait();
        EXPECT_EQ(run.status, 1) << c.path;
        EXPECT_EQ(run.reply["success"], "false") << c.path;
        EXPECT_EQ(run.reply["error"], c.error) << c.path;
    }
    // Not even a token request was made, so the checks come before any traffic.
    EXPECT_EQ(standin_->server().requestCount(), 0u);

    // A caller without the entitlement is not served at all.
    entitlements_.erase(testing_support::buildProgram("zqk-transfer"));
    writeEntitlements();
    // The file exists and is readable, which leaves the missing entitlement as the one reason to
    // refuse.
    writeSized("/var/mobile/Media/a.bin", 10);
    ToolRun refused = Tool({"upload", "/var/mobile/Media/a.bin"}).wait();
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.reply.count("error") && refused.reply["error"] != "")
        << testing::PrintToString(refused.lines);
    // No success value at all, unlike the cases above, where the agent answered with false: this
    // caller got no reply from it.
    EXPECT_EQ(refused.reply.count("success"), 0u);
    EXPECT_EQ(standin_->server().requestCount(), 0u);
}
