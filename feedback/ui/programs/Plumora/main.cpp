// Plumora: the feedback application, headless under a device root (DEVICE_ROOT). It builds the
// main storyboard, shows its initial scene (the root split view) in the key window, launches the
// application delegate and serves the main queue until SIGTERM or SIGINT ends it. The toolkit's
// driver is served on a socket when PANELRY_DRIVER_SOCKET, or the option --driver-socket, names one.
#include "shell/AppDelegate.h"
#include "storyboard/PLRMainStoryboard.h"
#include "storyboard/PLRResources.h"

#include <PlumoraData/app_bundle.h>

#include <Panelry/application.h>
#include <Panelry/remote_driver.h>

#include <dispatch/queue.h>
#include <dispatch/source.h>
#include <foundation/bundle.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage(const char *program) {
    std::fprintf(stderr, "usage: %s [--driver-socket <device path>]\n", program);
    return 64;
}

} // namespace

int main(int argc, char **argv) {
    (void)platform::Queue::isMainThread(); // this thread becomes the main thread
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--driver-socket") == 0 && i + 1 < argc)
            ::setenv(Panelry::kDriverSocketEnvironment, argv[++i], 1);
        else
            return usage(argv[0]);
    }
    const char *deviceRoot = std::getenv("DEVICE_ROOT");
    if (!deviceRoot || !*deviceRoot) {
        std::fprintf(stderr, "%s: DEVICE_ROOT must name the device root\n", argv[0]);
        return 78;
    }

    // Before any thread starts, so the signals reach the sources rather than end the process.
    std::vector<std::shared_ptr<platform::SignalSource>> stopSignals;
    for (int signo : {SIGTERM, SIGINT}) {
        auto source = platform::SignalSource::make(signo, platform::Queue::main());
        source->setEventHandler([] {
            auto &app = Panelry::Application::shared();
            app.terminate();
            app.exit(0);
        });
        source->resume();
        stopSignals.push_back(source);
    }

    auto bundle = platform::Bundle::atPath(PLRResourcesDirectoryForExecutable(argc > 0 ? argv[0] : ""));
    if (!bundle) {
        std::fprintf(stderr, "%s: the application's resources are missing\n", argv[0]);
        return 72;
    }
    PLRSetApplicationBundle(bundle);

    std::shared_ptr<Panelry::Storyboard> storyboard;
    int status = Panelry::applicationMain(
        argc, argv, [&storyboard]() -> std::shared_ptr<Panelry::ApplicationDelegate> {
            storyboard = PLRMakeMainStoryboard();
            auto window = std::make_shared<Panelry::Window>(Panelry::Application::shared().screen().bounds());
            window->setRootViewController(storyboard->instantiateInitialViewController());
            window->makeKeyAndVisible();
            auto delegate = std::make_shared<AppDelegate>();
            delegate->setWindow(window);
            return delegate;
        });
    for (auto &source : stopSignals)
        source->cancel();
    return status;
}
