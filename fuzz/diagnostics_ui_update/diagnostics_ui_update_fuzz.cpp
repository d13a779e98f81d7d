// Fuzz target: the bytes as JSON, the data of an "UpdateUI" command; its "progress" (any kind) is the
// progress. The update and a setProgress of the same number go into a headless main screen and the
// main queue is pumped, on a virtual clock that jumps over the caller's pauses. Nothing may crash,
// and the progress bar stays within [0, 1].
#include <VKRLocalizationBundle.h>
#include <VKRLogging.h>
#include <VKRMainViewController.h>
#include <VKRServerBase.h>

#include <DiagnosticsManagers/testing.h>

#include <testing/fuzz_root.h>
#include <testing/virtual_clock.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/json.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using platform::Value;

// Never taken down (see testing/fuzz_root.h).
struct Harness {
    std::unique_ptr<testing_support::VirtualClockScope> clock;
    std::shared_ptr<Panelry::Window> window;
    std::shared_ptr<Diagnostics::VKRMainViewController> screen;

    Harness() {
        (void)testing_support::fuzzDeviceRoot("diagnostics_ui_update_fuzz");
        clock = std::make_unique<testing_support::VirtualClockScope>(
            testing_support::VirtualClockScope::kDefaultStart, true);
        // Pictures are asked of a port nobody listens on: every fetch fails at once.
        (void)Diagnostics::testing::useCustomServer("http://127.0.0.1:1/");
        const std::string table = "\"TITLE\" = \"A title\";\n\"SUITE\" = \"A suite\";\n";
        (void)platform::files::createFolder(std::string(Diagnostics::kVKRLocalizationBundlePath) +
                                            "/Base.lproj");
        (void)platform::files::writeAtomically(Diagnostics::kVKRLocalizationTablePath,
                                               platform::Data(table.begin(), table.end()));
        window = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
        screen = Diagnostics::VKRMainViewController::make();
        window->setRootViewController(Panelry::NavigationController::make(screen));
        window->makeKeyAndVisible();
        platform::Queue::runUntilIdle();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness &harness = *new Harness;
    auto parsed = platform::json::read(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!parsed.ok())
        return 0;
    const Value &command = *parsed;
    double progress = 0;
    if (command.isDictionary())
        progress = command["progress"].asDouble().value_or(0);
    harness.screen->goToUIUpdate(command, progress);
    harness.screen->setProgress(progress);
    platform::Queue::runUntilIdle();
    const float bar = harness.screen->progressView()->progress();
    if (!(bar >= 0 && bar <= 1))
        std::abort();
    return 0;
}
