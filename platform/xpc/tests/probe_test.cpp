// The service probe within one process: a listener's name is served from its start to its cancel, on
// sockets and in in-process mode alike.
#include "device_root.h"

#include <xpc/in_process.h>
#include <xpc/listener.h>
#include <xpc/probe.h>

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::xpc;

namespace {

class ProbeTest : public xpctest::DeviceRootTest {
protected:
    void TearDown() override {
        InProcess::disable();
        DeviceRootTest::TearDown();
    }
    // A started listener whose clients nobody takes.
    static ListenerRef listen(const std::string &name) {
        auto listener = Listener::create(name);
        EXPECT_TRUE(listener.ok()) << name;
        if (!listener.ok())
            return nullptr;
        (*listener)->setEventHandler([](const ListenerEvent &) {});
        (*listener)->resume();
        return *listener;
    }
};

TEST_F(ProbeTest, AListenerServesItsNameUntilCancelled) {
    struct Mode {
        const char *why;
        bool inProcess;
    } modes[] = {{"named sockets", false}, {"in-process mode", true}};
    for (const auto &mode : modes) {
        if (mode.inProcess)
            InProcess::enable();
        const std::string name = std::string("test.probe.") + (mode.inProcess ? "inprocess" : "socket");
        EXPECT_FALSE(isServiceRunning(name)) << mode.why;
        auto listener = listen(name);
        ASSERT_TRUE(listener) << mode.why;
        EXPECT_TRUE(isServiceRunning(name)) << mode.why;
        EXPECT_FALSE(isServiceRunning(name + ".other")) << mode.why;
        // At once, before the listener's own thread has closed its socket.
        listener->cancel();
        EXPECT_FALSE(isServiceRunning(name)) << mode.why;
    }
}

TEST_F(ProbeTest, InvalidNamesAreNeverServed) {
    for (const char *name : {"", ".served", "../x", "has space", "a/b"})
        EXPECT_FALSE(isServiceRunning(name)) << name;
}

} // namespace
