// The application as a whole: the main storyboard's initial scene under the application delegate,
// in-process and as the built program driven over its socket, for a participant who is logged out.
#include <PlumoraUI/testing/PLRUITestFixture.h>

#include "common/PLRVDetailViewController.h"
#include "root/PLRRootSplitViewController.h"
#include "shell/AppDelegate.h"
#include "storyboard/PLRMainStoryboard.h"

#include <PlumoraData/network_activity.h>

#include <Panelry/containers.h>
#include <Panelry/event_log.h>
#include <Panelry/remote_driver.h>

#include <foundation/device_root.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Both tests end in the same place, the login flow presented over the root split view, but get
// there differently. The in-process one wires window, root controller and delegate together by
// hand and polls the live objects. The other starts a child process, learns over a pipe that its
// driver socket is listening, reads the screen as dumped text, and finally checks how the process
// ends on SIGTERM.
extern char **environ;

namespace {

class PlumoraLaunchTest : public plr_ui_test::PLRUIFixture {
protected:
    // The indicator's delegate is set through a static call, so one left behind would outlive the
    // test; it is cleared before the base fixture tears down.
    void TearDown() override {
        EXPECT_TRUE(Panelry::events::entriesOf("presentation refused").empty());
        PLRNetworkActivityIndicator::setDelegate(nullptr);
        PLRUIFixture::TearDown();
    }
};

TEST_F(PlumoraLaunchTest, ShowsTheRootSplitViewWithTheLoginFlowForALoggedOutParticipant) {
    auto storyboard = PLRMakeMainStoryboard();
    auto root =
        std::dynamic_pointer_cast<PLRRootSplitViewController>(storyboard->instantiateInitialViewController());
    ASSERT_TRUE(root);
    show(root);
    auto delegate = std::make_shared<AppDelegate>();
    delegate->setWindow(window);
    ASSERT_TRUE(Panelry::Application::shared().launch(delegate));

    // A presented controller exists before its transition has finished, so the wait also requires
    // isBeingPresented() to be false.
    ASSERT_TRUE(waitUntil([&] {
        auto flow = root->presentedViewController();
        return flow && !flow->isBeingPresented() && flow->className() == "PLRLoginFlowViewController";
    })) << driver.dump();
    EXPECT_EQ(root->presentedSegueName(),
              std::optional<std::string>(PLRRootSplitViewController::kLoginFlowSegue));

    // The primary stack holds the project list; the empty detail was dropped on the phone.
    auto primary = std::dynamic_pointer_cast<Panelry::NavigationController>(root->viewControllers().front());
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->viewControllers().front()->className(), "PLRProjectListViewController");
    EXPECT_EQ(primary->viewControllers().size(), 1u);
    // Waits for the project refresh to finish, so it is not still running when the fixture is torn
    // down.
    ASSERT_TRUE(waitUntil([&] { return !data->isRefreshingProjects(); }));
}

// The built program next to this test's folder (build/<preset>/bin/Plumora).
std::string builtProgram() {
    // The error_code overloads report failure without throwing. An executable at
    // build/debug/tests/app_test gives build/debug after two parent_path() calls, hence
    // build/debug/bin/Plumora; a missing program gives an empty string, which skips the test.
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    auto program = self.parent_path().parent_path() / "bin" / "Plumora";
    return std::filesystem::exists(program, error) ? program.string() : std::string();
}

TEST(PlumoraProgram, StartsUnderADeviceRootAndStopsOnSIGTERM) {
    std::string program = builtProgram();
    if (program.empty())
        GTEST_SKIP() << "the Plumora program is not built";
    testing_support::TempDeviceRoot root;
    // This is a path as the program sees it; the test has to map it with hostPath() before it can
    // connect.
    const std::string socket = "/tmp/plumora-driver.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(Panelry::kDriverReadyFdEnvironment) + "=" + std::to_string(ready[1]));
    // The pointers are taken once env is complete: a later push_back could reallocate the vector
    // and leave them dangling. posix_spawn needs the closing nullptr.
    std::vector<char *> envp;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string option = "--driver-socket";
    std::string socketArg = socket;
    char *argv[] = {program.data(), option.data(), socketArg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // The buffer is zeroed and read() gets one byte less than its size, so the text stays
    // terminated; "ready\n" takes 6 of the 7 bytes. The parent's write end is closed by now, so a
    // child that exits without reporting ends the read instead of blocking it.
    char line[8] = {};
    bool listening = ::read(ready[0], line, sizeof line - 1) > 0 && std::string(line) == "ready\n";
    ::close(ready[0]);

    if (listening) {
        auto host = platform::device::hostPath(socket);
        ASSERT_TRUE(host.ok());
        auto client = Panelry::RemoteDriverClient::connect(*host);
        ASSERT_TRUE(client.ok());
        EXPECT_TRUE((*client)->waitForText("PLRLoginFlowViewController", 120).ok());
        auto dump = (*client)->dump();
        ASSERT_TRUE(dump.ok());
        EXPECT_NE(dump->find("PLRRootSplitViewController"), std::string::npos) << *dump;
        // The images come from the application's bundle, not the program's main bundle.
        for (const char *icon : {"image=PLR", "image=settings-gear label=\"Settings\""})
            EXPECT_NE(dump->find(icon), std::string::npos) << icon << "\n" << *dump;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Asserted after the kill and waitpid, so a program that never reported ready is still stopped
    // and reaped.
    ASSERT_TRUE(listening);
    // WIFEXITED is false for a process killed by the signal itself, so the program has to handle
    // SIGTERM and exit with 0.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
