// The daemon stand-in as a program under the launcher: started by a client's connection, it records
// the share URLs it is handed and answers skarve requests as told.
#include <Driftvault/daemon_connection.h>
#include <Nimbrel/share.h>

#include <xpc/connection.h>
#include <xpc/interface.h>

#include <dispatch/semaphore.h>

#include <testing/device_environment.h>
#include <testing/eventually.h>
#include <testing/launcher.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

class TesselStandinTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments) {
        platform::Value::Array args;
        for (auto &a : arguments)
            args.emplace_back(a);
        launcher_.addService(
            "tessel.plist",
            platform::Value::dictionary({{"name", "tessel-standin"},
                                         {"program", testing_support::Launcher::program("tessel-standin")},
                                         {"arguments", platform::Value(args)},
                                         {"services", platform::Value::array({"com.corvane.tessel"})}}));
        std::string why;
        // ASSERT_TRUE works only in a function returning void, so start reports failure this way
        // instead of by a result.
        ASSERT_TRUE(launcher_.start(&why)) << why;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::string urls() {
        std::ifstream in(env_.root().hostPath("/var/db/standins/tessel.urls"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    // Built from env_'s root, so it must stay declared after env_; it is also destroyed first.
    testing_support::Launcher launcher_{env_.root()};
};

} // namespace

TEST_F(TesselStandinTest, RecordsShareURLsAndRepliesOnOneConnection) {
    start({});
    auto connection =
        platform::xpc::InterfaceConnection::make(platform::xpc::Connection::create("com.corvane.tessel"));
    connection->setRemoteObjectInterface(Nimbrel::NMQXPCSharingClientInterface());
    connection->resume();
    platform::Semaphore replied(0);
    auto proxy =
        connection->remoteObjectProxy([](const platform::Error &e) { ADD_FAILURE() << e.description(); });
    for (const char *url : {"vosmire-share://h/1", "vosmire-share://h/2"})
        proxy->call("handleShareURL:withBlock:", {platform::Value(url)},
                    [replied](const platform::xpc::Arguments &) mutable { replied.signal(); });
    // One wait for each of the two calls. The file is read only after both, as the program writes
    // a line before replying to it.
    replied.wait();
    replied.wait();
    EXPECT_EQ(urls(), "vosmire-share://h/1\nvosmire-share://h/2\n");
    connection->invalidate();
}

TEST_F(TesselStandinTest, SkarveFailsWhenToldTo) {
    start({"--skarve", "fail"});
    platform::Semaphore answered(0);
    std::optional<platform::Error> error;
    Driftvault::DVTDaemonConnection::secondaryConnection().skarveDriftvaultAppsWithReply(
        [&](const std::optional<platform::Error> &e) {
            error = e;
            answered.signal();
        });
    // The callback writes to locals by reference, so the test must wait here before it reads
    // `error` or returns.
    answered.wait();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "TesselErrorDomain");
}

TEST_F(TesselStandinTest, BadArgumentsEndTheProgramAtOnce) {
    std::string output;
    // "maybe" is no known mode, so the option loop prints the usage and returns 2.
    EXPECT_EQ(launcher_.run("tessel-standin", {"--skarve", "maybe"}, &output), 2);
    // With a lone option argc is 2: the loop, which needs a pair, never runs, and the check for an
    // even argc returns 2.
    EXPECT_EQ(launcher_.run("tessel-standin", {"--skarve"}, &output), 2);
}
