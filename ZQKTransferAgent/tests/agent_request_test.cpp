// Requests as the agent's server takes them, in-process with a chosen peer identity: another user's
// private file refused, the size limit at its byte, a download kept as it came when no key is given,
// and the exit when the server's registration is lost.
#include "fixture.h"

#include <ZQKTransferAgent/agent.h>
#include <ZQKTransferAgent/constants.h>
#include <ZQKTransferAgent/tellis_interface.h>

#include <ZQKFoundation/errors.h>

#include <xpc/in_process.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zqkagent;
using namespace zqktest;
using platform::Data;
using platform::xpc::Message;

namespace {

class AgentRequestTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        platform::xpc::InProcess::enable();
        identify(::getuid(), true);
        // Recording the status in place of exiting keeps the test process alive. It is installed
        // before the agent starts, so no exit can slip past it.
        setAgentExitHandler([this](int status) { exits_.push_back(status); });
        server_ = startAgent();
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        // An idle check still pending must not reach this fixture once it is gone.
        setAgentExitHandler([](int) {});
        // Null when SetUp stopped at its assertion; TearDown runs even then.
        if (server_)
            server_->cancel();
        platform::xpc::InProcess::disable();
    }
    void identify(uid_t uid, bool entitled) {
        platform::xpc::PeerIdentity identity = *platform::xpc::PeerIdentity::current();
        // Starts from this process's real identity and replaces what the agent may judge by. The
        // groups are emptied and the gid changed too, so group permissions cannot let the peer in
        // by accident.
        identity.uid = uid;
        identity.groups = {};
        identity.gid = uid;
        // An unentitled peer still carries the key, with the value false, so the value has to be
        // checked and not just the key's presence.
        identity.entitlements = platform::Value::dictionary({{kClientEntitlement, entitled}});
        platform::xpc::InProcess::setPeerIdentity(identity);
    }
    std::optional<Message> ask(Message request) {
        auto client = platform::xpc::Connection::create(kServiceName);
        client->setEventHandler([](const platform::xpc::Event &) {});
        client->resume();
        std::optional<platform::xpc::Event> reply;
        client->sendWithReply(request, platform::Queue::main(),
                              [&](const platform::xpc::Event &e) { reply = e; });
        // The reply is delivered on the main queue, which this thread has to pump; simply blocking
        // would wait for ever.
        pumpUntil([&] { return reply.has_value(); });
        client->cancel();
        // An event that is not a message, such as a connection error, becomes an empty result.
        // Tests read that as the peer not being served.
        if (!reply || !reply->message())
            return std::nullopt;
        return *reply->message();
    }
    static Message upload(const std::string &path) {
        Message m;
        m.setBool(kIsSendKey, true).setString(kTransferURLKey, path);
        return m;
    }
    // Gives nothing both when the reply has no error and when its archive cannot be read, so tests
    // assert a value before looking into it.
    static std::optional<platform::Error> error(const Message &m) {
        return m.data(kErrorKey) ? zqk::errorFromArchive(*m.data(kErrorKey)) : std::nullopt;
    }
    void sparse(const std::string &path, off_t size) {
        write(path, "");
        // truncate extends the file without writing its bytes, so a file at the size limit costs
        // almost no disk space or time.
        ASSERT_EQ(::truncate(env_.root().hostPath(path).c_str(), size), 0);
    }

    std::shared_ptr<zqk::ZQKXPCServer> server_;
    std::vector<int> exits_;
};

} // namespace

TEST_F(AgentRequestTest, AnotherUsersPrivateFileAndAnUnentitledPeerAreRefused) {
    write("/var/mobile/Media/private.jpg", "secret");
    // Mode 0600 leaves access to the owner alone. The test process is that owner and could open
    // the file itself, so a refusal has to come from checking the peer.
    ASSERT_EQ(::chmod(env_.root().hostPath("/var/mobile/Media/private.jpg").c_str(), 0600), 0);
    identify(::getuid() + 501, true);
    auto reply = ask(upload("/var/mobile/Media/private.jpg"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->boolean(kSuccessKey), false);
    ASSERT_TRUE(error(*reply));
    EXPECT_TRUE(error(*reply)->is(platform::kPOSIXErrorDomain, EACCES));
    EXPECT_TRUE(env_.log().contains("Refusing upload of /var/mobile/Media/private.jpg"));

    // Back to the owner's uid, so the file is within reach and only the entitlement is lacking.
    // This time there is no reply at all, not one saying false.
    identify(::getuid(), false);
    EXPECT_FALSE(ask(upload("/var/mobile/Media/private.jpg")));
    EXPECT_TRUE(env_.log().contains("without the entitlement com.corvane.private.zqktransferservices"));
    EXPECT_EQ(standin_->server().requestCount(), 0u);
}

TEST_F(AgentRequestTest, TheLimitIsOneHundredMebibytesToTheByte) {
    // One byte past the limit is refused, and the count of 0 is checked before the second upload,
    // which does send requests.
    sparse("/var/mobile/Media/over.bin", kMaximumUploadSize + 1);
    auto over = ask(upload("/var/mobile/Media/over.bin"));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->boolean(kSuccessKey), false);
    EXPECT_TRUE(error(*over)->is(zqk::ZQKTransferServicesErrorDomain, kFileTooLarge));
    EXPECT_EQ(standin_->server().requestCount(), 0u);

    sparse("/var/mobile/Media/limit.bin", kMaximumUploadSize);
    auto limit = ask(upload("/var/mobile/Media/limit.bin"));
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->boolean(kSuccessKey), true);
    // No encryption was asked for, so the reported size is exactly that of the file.
    EXPECT_EQ(limit->int64(kFileSizeReplyKey), int64_t(kMaximumUploadSize));
}

TEST_F(AgentRequestTest, ADownloadWithoutAKeyIsKeptAsItCameAndAFailedOneIsNotDecrypted) {
    write("/var/mobile/Media/a.bin", "plain attachment");
    auto sent = ask(upload("/var/mobile/Media/a.bin"));
    ASSERT_TRUE(sent && sent->boolean(kSuccessKey) == true);
    // Repeats the same download with a different key each time. The size of 16 is the length of
    // "plain attachment".
    auto download = [&](const Data &key) {
        Message m;
        m.setBool(kIsSendKey, false)
            .setString(kReceivePathKey, "/var/mobile/Media/b.bin")
            .setData(kSignatureKey, *sent->data(kSignatureKey))
            .setString(kOwnerIDKey, *sent->string("ownerID"))
            .setString(kURLStringKey, *sent->string(kRequestURLStringKey))
            .setUInt64(kFileSizeRequestKey, 16)
            .setString(kTransferIDKey, "d1")
            .setData(kDecryptionKeyKey, key);
        return ask(m);
    };
    // An empty key stands for no key, so the bytes are left as received.
    auto plain = download({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->boolean(kSuccessKey), true);
    // The reply names the resolved path under /private, while the request used the short form.
    EXPECT_EQ(*plain->string(kPathKey), "/private/var/mobile/Media/b.bin");
    EXPECT_EQ(env_.root().readFile("/var/mobile/Media/b.bin"), "plain attachment");

    // A key that does not open the file: the download stays where it was asked for.
    auto failed = download(Data(32, 7));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->boolean(kSuccessKey), false);
    EXPECT_TRUE(error(*failed)->is(zqk::ZQKTransferServicesErrorDomain, kDecryptionFailed));
    EXPECT_EQ(*failed->string(kPathKey), "/private/var/mobile/Media/b.bin");

    // The same key and file again, but now the media request is answered with 404, so the failure
    // comes from the transfer and not from the key.
    standin_->failMedia(testing_http::Fault::statusCode(404), 1);
    auto missing = download(Data(32, 7));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->boolean(kSuccessKey), false);
    EXPECT_FALSE(env_.log().contains("Request to decrypt data at url: /private/var/mobile/Media/b.bin\n"));
}

TEST_F(AgentRequestTest, ALostRegistrationEndsTheAgentWithMinusOne) {
    platform::xpc::InProcess::setFault(kServiceName, platform::xpc::InProcess::Fault::FailRegistration);
    // The loss is reported through the queue, so it is pumped until the exit handler has recorded
    // something.
    pumpUntil([&] { return !exits_.empty(); });
    // Comparing the whole list also shows that the agent had asked to exit just once.
    EXPECT_EQ(exits_, std::vector<int>{-1});
    EXPECT_TRUE(env_.log().contains("ZQKTransferAgent auth port died"));
}
