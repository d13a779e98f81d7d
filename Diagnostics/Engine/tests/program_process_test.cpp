// bin/Diagnostics as a process in the test's device root, on the test's virtual clock: it launches
// its main screen, carries no session over and serves the toolkit's driver.
#include <VKRAppDelegate.h>
#include <VKRLogging.h>

#include <testing/device_environment.h>
#include <testing/diagserver/child_process.h>
#include <testing/eventually.h>

#include <Panelry/remote_driver.h>

#include <foundation/device_root.h>
#include <foundation/preferences.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

using platform::Value;

// Runs the program as a child process and watches it from outside through its driver socket and
// its stored preferences. A session identifier is stored before the start, so its disappearance
// must be the child's doing. The test connects, looks for the main view controller in the screen
// dump, waits for the identifier to go, then closes the driver and ends the child.
TEST(DiagnosticsProgram, LaunchesItsScreenAndForgetsAStaleSession) {
    testing_support::DeviceEnvironment env;
    ASSERT_TRUE(platform::preferences::setValue(Diagnostics::kVKRCurrentSessionIDKey, Value("stale"),
                                                Diagnostics::kVKRDefaultsDomain)
                    .ok());
    ::setenv(Panelry::kDriverSocketEnvironment, "/tmp/diagnostics.sock", 1);
    // The child takes its environment when it starts, so the socket variable is set just before
    // and removed right after, which keeps it from later children.
    testing_diagserver::ChildProcess app({DIAGNOSTICS_PROGRAM});
    ::unsetenv(Panelry::kDriverSocketEnvironment);
    ASSERT_TRUE(app.started());
    auto socket = platform::device::hostPath("/tmp/diagnostics.sock");
    ASSERT_TRUE(socket.ok());
    std::unique_ptr<Panelry::RemoteDriverClient> driver;
    // The child needs time to open its socket, so a refused connection is tried again. The client
    // connects by the host's path, not the path inside the device root.
    ASSERT_TRUE(testing_support::eventually([&] {
        auto client = Panelry::RemoteDriverClient::connect(*socket);
        if (client.ok())
            driver = std::move(*client);
        return client.ok();
    }));
    auto dump = driver->dump();
    ASSERT_TRUE(dump.ok());
    EXPECT_NE(dump->find("VKRMainViewController"), std::string::npos) << *dump;
    // The other process removes the value, so each try synchronizes first to see the child's
    // change and not an earlier copy.
    EXPECT_TRUE(testing_support::eventually([] {
        platform::preferences::synchronize(Diagnostics::kVKRDefaultsDomain);
        return !platform::preferences::copyValue(Diagnostics::kVKRCurrentSessionIDKey,
                                                 Diagnostics::kVKRDefaultsDomain);
    }));
    driver.reset();
    auto [lines, status] = app.finish(SIGTERM);
    (void)lines;
    (void)status;
}

} // namespace
