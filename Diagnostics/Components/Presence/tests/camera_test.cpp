// The camera check on the phone's simulated capture interface: every set-up failure with its status
// and line, the stabiliser locked only for the back camera of a "Halvet7,1", a start that is never
// reported, the plug-in refused unless root owns it alone, and the device released on every path.
#include "fixture.h"

#include <VKRCameraPresenceCheck.h>
#include <testing/eventually.h>

#include <foundation/device_root.h>

#include <sys/stat.h>

namespace presence_test {

// Runs the camera check on the simulated phone, changes one thing at a time, and compares the
// status, the log line and the handles left open. SetUp saves the phone's camera section; camera
// writes a changed copy of it back to the simulator, and presence then runs a new check on that.
// Tests that need the stream to stay open, or the check's own fields, hold a check object and pair
// startStreaming with stopStreaming themselves.
class CameraTest : public PresenceTest {
protected:
    void SetUp() override {
        PresenceTest::SetUp();
        install("phone");
        // Read only after the install, since this is the section that the later changes start
        // from.
        phoneCamera_ = hardware::section("camera");
    }
    // Changes do not add up: each call starts from the saved section, so camera({}) puts the
    // phone's own camera back.
    void camera(std::initializer_list<std::pair<const std::string, Value>> changes) {
        Value changed = phoneCamera_;
        for (const auto &[key, value] : changes)
            changed.set(key, value);
        hardware::Simulator::shared().set("camera", changed);
    }
    // Each call also expects the stream to be stopped once the check has answered, whatever the
    // status.
    int presence(const char *position) {
        VKRCameraPresenceCheck check;
        int status = static_cast<int>(check.checkPresence(Value(position)).asInt64().value_or(-99));
        EXPECT_FALSE(check.isStreaming);
        return status;
    }
    Value phoneCamera_;
};

TEST_F(CameraTest, StatusesByFault) {
    struct Row {
        const char *what;
        std::function<void()> arrange;
        int status;
        const char *line;
    };
    auto &simulator = hardware::Simulator::shared();
    // Several faults share a status, such as 2121 or 2123, so the log line is what tells the rows
    // apart.
    const Row rows[] = {
        {"present", [] {}, 0, "Camera found!\n"},
        {"plug-in not loaded", [&] { simulator.fail("camera.load", 1); }, 2121,
         "unable to open the isp plugin."},
        {"no symbol", [&] { simulator.fail("camera.symbol", 1); }, 2121, "unable to load the isp symbols"},
        {"not created",
         [&] {
             camera({{"creation", -5}});
         },
         2121, "unable to create the TamselCaptureDevice, err code: -5"},
        {"no stream array",
         [&] {
             camera({{"streams", false}});
         },
         2122, "Failed to copy the stream array!"},
        {"no such port",
         [&] {
             camera({{"Front", Value::dictionary({{"portType", "Other"}})}});
         },
         2123, "capture stream index was invalid"},
        {"port unreadable",
         [&] {
             // With no "portType" at all the port can't be read, while "Other" above is read and
             // doesn't match; both give 2123.
             camera({{"Front", Value::dictionary()}});
         },
         2123, "VKRCameraDevice unable to read the port types"},
        {"start refused",
         [&] {
             // 0x1F is 31, and the expected line shows it in hex as 1f.
             camera({{"start", 0x1F}});
         },
         2127, "unable to start the capture stream. 1f"},
        {"never started",
         [&] {
             camera({{"started", "never"}});
         },
         2128, "was unable to start the camera stream"},
        {"started late",
         [&] {
             camera({{"started", 1.5}});
         },
         0, "Camera found!\n"},
    };
    for (const Row &row : rows) {
        // The rows that don't call camera themselves rely on this reset, which lets the rows stand
        // in any order.
        camera({});
        row.arrange();
        // The first and last rows expect the same "Camera found!" line, so an old one must not
        // count for a later row.
        env_.log().clear();
        EXPECT_EQ(presence("Front"), row.status) << row.what;
        EXPECT_TRUE(logged(row.line)) << row.what;
        EXPECT_EQ(hardware::Simulator::shared().openHandles(), 0u) << row.what;
    }
    // A check that was given no position can't start; presence never gets here, as it passes one
    // each time.
    VKRCameraPresenceCheck unplaced;
    EXPECT_EQ(unplaced.startStreaming(), 2120);
}

TEST_F(CameraTest, TheBackStabiliserOfAHalvet) {
    EXPECT_EQ(presence("Back"), 0);
    camera({{"setters", false}});
    EXPECT_EQ(presence("Back"), 2125); // the stabiliser has no setter
    // Read as a signed 32-bit number, ffffce12 is -12782.
    EXPECT_TRUE(logged("Failed to set the LunderMode! ffffce12"));
    EXPECT_EQ(presence("Front"), 0); // the front camera sets nothing
}

TEST_F(CameraTest, StartingTwiceAndTheFrameLoop) {
    VKRCameraPresenceCheck check;
    check.cameraPosition = "Front";
    ASSERT_EQ(check.startStreaming(), 0);
    // A second start while streaming counts as success, and the single stopStreaming below still
    // releases every handle.
    EXPECT_EQ(check.startStreaming(), 0);
    EXPECT_EQ(check.ispVersion, 3);
    EXPECT_FALSE(check.enableMotionDebugMetadata(true)); // not while streaming
    platform::Clock::advance(std::chrono::seconds(1));
    // The frames of that second reach the check on the stream's queue, not before advance returns.
    EXPECT_TRUE(testing_support::eventually([&] { return check.frameCount.load() > 0; }));
    EXPECT_TRUE(check.stopStreaming());
    EXPECT_EQ(hardware::Simulator::shared().openHandles(), 0u);
}

TEST_F(CameraTest, ThePluginMustBeRootsAlone) {
    auto plugin = platform::device::hostPath("/System/Library/Camera/Gen3.so");
    ASSERT_TRUE(plugin.ok());
    // 0775 adds write access for the group and leaves the owner alone, so the mode by itself
    // causes the refusal. The status is the same 2121 as for a plug-in that does not load; the log
    // line shows which it was.
    ASSERT_EQ(::chmod(plugin->c_str(), 0775), 0);
    EXPECT_EQ(presence("Front"), 2121);
    EXPECT_TRUE(logged("not a root-owned file closed to others' writes"));
}

TEST_F(CameraTest, WristAndNoInterface) {
    install("wrist");
    EXPECT_EQ(presence("Front"), 2000);
    EXPECT_TRUE(logged("deviceClass: Cuffet"));
    // The descriptor is shared by the checks rather than held by one, so it is reset here and
    // again after the next install; otherwise a lookup could still go by the device before.
    VKRCameraPresenceCheck::resetDescriptorForTesting();
    EXPECT_FALSE(VKRCameraPresenceCheck().serialNumber(Value("Back")));
    install("phone");
    VKRCameraPresenceCheck::resetDescriptorForTesting();
    EXPECT_EQ(VKRCameraPresenceCheck().serialNumber(Value("Back")), Value("BCM9876543210ZYXW"));
    EXPECT_EQ(VKRCameraPresenceCheck::ispBinary(), "/usr/libexec/camtool3");
}

} // namespace presence_test
