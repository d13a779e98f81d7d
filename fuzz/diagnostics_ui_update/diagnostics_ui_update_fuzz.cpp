// Fuzz target: the bytes as JSON, the data of an "UpdateUI" command; its "progress" (any kind) is the
// progress. The update and a setProgress of the same number go into a headless main screen and the
// main queue is pumped, on a virtual clock that jumps over the caller's pauses. Nothing may crash,
// and the progress bar stays within [0, 1].
#include <VKRLocalizationBundle.h>
#include <VKRLogging.h>
#include <VKRMainViewController.h>
#include <VKRServerBase.h>

#include <testing/virtual_clock.h>

#include <Panelry/application.h>
#include <Panelry/containers.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/json.h>
#include <foundation/preferences.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using platform::Value;

struct Harness {
    std::string root;
    std::unique_ptr<testing_support::VirtualClockScope> clock;
    std::shared_ptr<Panelry::Window> window;
    std::shared_ptr<Diagnostics::VKRMainViewController> screen;

    Harness() {
        root = (std::filesystem::temp_directory_path() / "diagnostics_ui_update_fuzz.XXXXXX").string();
        if (!mkdtemp(root.data()))
            std::abort();
        setenv("DEVICE_ROOT", root.c_str(), 1);
        clock = std::make_unique<testing_support::VirtualClockScope>(
            testing_support::VirtualClockScope::kDefaultStart, true);
        // Pictures are asked of a port nobody listens on: every fetch fails at once.
        (void)platform::preferences::setValue(Diagnostics::kVKRServerKey, Value(5),
                                              Diagnostics::kVKRDefaultsDomain);
        (void)platform::preferences::setValue(Diagnostics::kVKRCustomServerURLKey,
                                              Value("http://127.0.0.1:1/"), Diagnostics::kVKRDefaultsDomain);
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

// The dispatch threads outlive the process's thread-local state at exit, so the harness is never
// taken down; only its folder goes.
struct FolderRemover {
    std::string root;
    ~FolderRemover() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness &harness = *new Harness;
    static FolderRemover remover{harness.root};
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
