// Driving a real program process over its driver socket, and the request handling itself.
#include "panelry_fixture.h"

#include <Panelry/remote_driver.h>

#include <foundation/device_root.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Panelry;

namespace {

// The sample program with its driver socket, started and stopped by the test.
class SampleProgram {
public:
    explicit SampleProgram(const std::string &socketDevicePath) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(kDriverSocketEnvironment) + "=" + socketDevicePath);
        env.push_back(std::string(kDriverReadyFdEnvironment) + "=" + std::to_string(ready[1]));
        std::vector<char *> envp;
        for (auto &s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = PANELRY_SAMPLE_APP;
        char *argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        char line[8] = {};
        // Blocks until the program listens (or ends: then the read sees end of file).
        ready_ = pid_ > 0 && ::read(ready[0], line, sizeof line - 1) > 0 && std::string(line) == "ready\n";
        ::close(ready[0]);
    }
    ~SampleProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace

TEST(PanelryRemoteDriving, TapTypeAlertDumpAndATimedOutWait) {
    testing_support::TempDeviceRoot root;
    const std::string socket = "/tmp/panelry-driver.sock";
    SampleProgram program(socket);
    ASSERT_TRUE(program.ready());
    auto host = platform::device::hostPath(socket);
    ASSERT_TRUE(host.ok());
    auto client = RemoteDriverClient::connect(*host);
    ASSERT_TRUE(client.ok()) << client.error().description();
    RemoteDriverClient &driver = **client;

    ASSERT_TRUE(driver.find("account").ok());
    EXPECT_FALSE(driver.find("missing").ok());
    ASSERT_TRUE(driver.type("account", "ad").ok());
    EXPECT_FALSE(driver.typeIntoTagged(99, "x").ok());
    ASSERT_TRUE(driver.typeIntoTagged(7, "a").ok()); // the same field, reached by its tag
    ASSERT_TRUE(driver.tap("Sign In").ok());
    auto shown = driver.dump();
    ASSERT_TRUE(shown.ok());
    EXPECT_NE(shown->find("alert \"Welcome ada\""), std::string::npos) << *shown;
    ASSERT_TRUE(driver.alertAction("OK").ok());
    EXPECT_TRUE(driver.waitForText("Signed in as ada", 5).ok());
    auto late = driver.waitForText("Never shown", 0.05);
    ASSERT_FALSE(late.ok());
    EXPECT_NE(late.error().localizedDescription().find("timed out"), std::string::npos);
    EXPECT_TRUE(driver.waitForTextGone("Welcome ada", 5).ok()); // the alert has gone
    auto stays = driver.waitForTextGone("Signed in as ada", 0.05);
    ASSERT_FALSE(stays.ok());
    EXPECT_NE(stays.error().localizedDescription().find("to go"), std::string::npos);
    EXPECT_FALSE(driver.tap("No Such Button").ok());
}

TEST(PanelryRemoteDriving, TouchAndFindByClassOverTheSocket) {
    testing_support::TempDeviceRoot root;
    const std::string socket = "/tmp/panelry-driver.sock";
    SampleProgram program(socket);
    ASSERT_TRUE(program.ready());
    auto host = platform::device::hostPath(socket);
    ASSERT_TRUE(host.ok());
    auto client = RemoteDriverClient::connect(*host);
    ASSERT_TRUE(client.ok()) << client.error().description();
    auto field = (*client)->findClass("TextField");
    ASSERT_TRUE(field.ok()) << field.error().description();
    EXPECT_EQ(*field, Rect::make(20, 100, 300, 30));
    EXPECT_FALSE((*client)->findClass("NoSuchView").ok());
    EXPECT_TRUE((*client)->touch(TouchPhase::Began, {{5, 5}}, 0.5).ok());
    EXPECT_TRUE((*client)->touch(TouchPhase::Ended, {{5, 5}}).ok());
    EXPECT_FALSE((*client)->touch(TouchPhase::Began, {}).ok());
    // The sample has no scroll view to swipe.
    EXPECT_FALSE((*client)->scrollToPage(1).ok());
}

TEST(PanelryRemoteDriving, MalformedRequestsGetAnErrorReply) {
    Driver driver;
    for (const char *bad :
         {"", "not json", "[1,2]", "{\"op\":\"format disk\"}", "{\"op\":\"tap\",\"title\":7}",
          "{\"op\":\"waitFor\",\"text\":\"x\",\"timeout\":-1e308}"}) {
        SCOPED_TRACE(bad);
        std::string answer = RemoteDriverServer::handle(bad, driver);
        EXPECT_NE(answer.find("\"ok\":false"), std::string::npos) << answer;
    }
}
