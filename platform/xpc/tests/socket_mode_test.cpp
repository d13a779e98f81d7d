// Who may connect is the service's choice: the socket's mode is set explicitly, whatever the umask.
#include "device_root.h"

#include <xpc/listener.h>

#include <sys/stat.h>

using namespace platform;
using namespace platform::xpc;

namespace {

class SocketModeTest : public xpctest::DeviceRootTest {};

TEST_F(SocketModeTest, TheListenerSetsTheModeItsServiceStatesUnderAnyUmask) {
    // The umask would show if it leaked through: 0666 under 077 would come out as 0600, yet 0666
    // is expected.
    struct Case {
        mode_t umask;
        std::optional<mode_t> stated; // none: the default
        mode_t expected;
    } cases[] = {
        {000, std::nullopt, 0660}, {077, std::nullopt, 0660}, {000, 0666, 0666},
        {077, 0666, 0666},         {022, 0600, 0600},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A fresh name per case gives each listener its own socket file.
        const std::string name = "test.mode." + std::to_string(n++);
        // The umask belongs to the whole process, so it is changed only around create and restored
        // before the assertions, which may leave the test early.
        const mode_t previous = ::umask(c.umask);
        ListenerSettings settings;
        if (c.stated)
            settings.socketMode = *c.stated;
        auto listener = Listener::create(name, nullptr, settings);
        ::umask(previous);
        ASSERT_TRUE(listener.ok()) << name;
        struct stat st {};
        ASSERT_EQ(::stat((root_ / "run/xpc" / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // Masks off the file type bits, leaving the permissions alone to compare.
        EXPECT_EQ(st.st_mode & 0777, c.expected) << "umask " << std::oct << c.umask;
        (*listener)->cancel();
    }
}

} // namespace
