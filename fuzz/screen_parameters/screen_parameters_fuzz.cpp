// Fuzz target: the first byte picks one of the four screen tests (touch response, touch accuracy,
// unexpected touch, display pattern), the rest is JSON, the command's "parameters". The test starts
// headless over the main screen, a burst of touches (taps, a drag, a two-finger swipe) reaches
// whatever shows, and the clock runs until the test ended or one virtual hour passed (then the
// engine cancels it). The operation must end at most once, and an ended test that was not
// cancelled holds a defined status (-2, -1, 0 or 1); nothing may crash.
#include <VKRAssetManager.h>
#include <VKRDevice.h>
#include <VKRDisplayTest.h>
#include <VKRLogging.h>
#include <VKRMainViewController.h>
#include <VKRScreenTests.h>

#include <DiagnosticsManagers/testing.h>

#include <testing/fuzz_root.h>
#include <testing/virtual_clock.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>
#include <Panelry/driver.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/json.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using platform::Value;

// A small PNG (1 x 1 pixel) kept as a downloaded asset, so display tests naming it show their screen.
const unsigned char kPixel[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
                                0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00,
                                0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00,
                                0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Never taken down (see testing/fuzz_root.h).
struct Harness {
    std::unique_ptr<testing_support::VirtualClockScope> clock;
    std::shared_ptr<Panelry::Window> window;
    std::shared_ptr<Panelry::NavigationController> navigation;
    std::shared_ptr<Diagnostics::VKRDevice> device =
        std::make_shared<Diagnostics::VKRDevice>(std::string("FUZZ"));
    Panelry::Driver driver;

    Harness() {
        (void)testing_support::fuzzDeviceRoot("screen_parameters_fuzz");
        // Automatic: the asset manager's pauses after a failed download pass at once.
        clock = std::make_unique<testing_support::VirtualClockScope>(
            testing_support::VirtualClockScope::kDefaultStart, true);
        // Downloads go to a port nobody listens on and fail at once; "a.png" and "b.png" are on disk.
        (void)Diagnostics::testing::useCustomServer("http://127.0.0.1:1/");
        std::optional<platform::Error> ignored;
        (void)Diagnostics::VKRAssetManager::sharedInstance().deleteAllFilesWithError(&ignored);
        (void)platform::files::createPrivateFolder("/tmp/diagnostics");
        (void)platform::files::createPrivateFolder(Diagnostics::kVKRAssetFolder);
        for (const char *name : {"a.png", "b.png"})
            (void)platform::files::writeAtomically(*Diagnostics::VKRAssetManager::assetPath(name, ""),
                                                   platform::Data(std::begin(kPixel), std::end(kPixel)));
        window = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
        navigation = Panelry::NavigationController::make(Diagnostics::VKRMainViewController::make());
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        driver.pump();
    }
};

std::shared_ptr<Diagnostics::VKRTestViewOperation> makeTest(uint8_t choice) {
    static const int64_t kTests[] = {3903, 3904, 3905, 3906};
    const int64_t identifier = kTests[choice % 4];
    return std::static_pointer_cast<Diagnostics::VKRTestViewOperation>(
        Diagnostics::VKRScreenTestFactories().at(identifier)());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness &harness = *new Harness;
    if (size == 0)
        return 0;
    auto parsed = platform::json::read(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
    if (!parsed.ok())
        return 0;
    auto test = makeTest(data[0]);
    auto ends = std::make_shared<std::atomic<int>>(0);
    test->setUp(static_cast<int64_t>(data[0] % 4) + 3903, harness.device,
                Value::dictionary({{"parameters", *parsed}}), [ends] { ++*ends; });
    test->setNavigationController(harness.navigation);
    harness.device->setCurrentTest(test);
    test->main();
    auto &driver = harness.driver;
    driver.pump();
    driver.tapAt({40, 60});
    driver.drag({{100, 200}}, {60, 90});
    driver.drag({{300, 300}, {300, 340}}, {-240, 0});
    driver.tapAt({187, 333});
    for (int minute = 0; minute < 60 && !test->isFinished(); ++minute)
        driver.advance(std::chrono::minutes(1));
    const bool cancelled = !test->isFinished();
    if (cancelled)
        test->cancel();
    driver.advance(std::chrono::seconds(5));
    if (!test->isFinished() || *ends != 1)
        std::abort();
    if (!cancelled) {
        auto status = test->dovrelResults()->testStatus().value_or(Value()).asInt64();
        if (!status || *status < -2 || *status > 1)
            std::abort();
    }
    harness.device->setCurrentTest(nullptr);
    return 0;
}
