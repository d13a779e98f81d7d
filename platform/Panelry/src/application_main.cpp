// The main entry of a program on the toolkit: launch, serve the main run loop until exit, and serve
// the driver when the environment asks for it.
#include <Panelry/application.h>

#include <Panelry/remote_driver.h>

#include <dispatch/queue.h>
#include <dispatch/run_loop.h>

namespace Panelry {

int applicationMain(int argc, char **argv,
                    std::function<std::shared_ptr<ApplicationDelegate>()> makeDelegate) {
    (void)argc;
    (void)argv;
    (void)platform::Queue::isMainThread(); // this thread becomes the main thread
    Application &app = Application::shared();
    app.launch(makeDelegate ? makeDelegate() : nullptr);
    auto server = serveDriverFromEnvironment();
    // The main run loop serves the main queue as well as the sources libraries schedule on it
    // (network replies among them); it returns after each handled one so an exit is seen at once.
    while (!app.exitRequested())
        platform::RunLoop::main().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(60), true);
    server.reset();
    return *app.exitRequested();
}

} // namespace Panelry
