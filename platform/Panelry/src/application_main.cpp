// The main entry of a program on the toolkit: launch, serve the main queue until exit, and serve
// the driver when the environment asks for it.
#include <Panelry/application.h>

#include <Panelry/remote_driver.h>

#include <dispatch/queue.h>

namespace Panelry {

int applicationMain(int argc, char **argv, std::function<std::shared_ptr<ApplicationDelegate>()> makeDelegate) {
    (void)argc;
    (void)argv;
    (void)platform::Queue::isMainThread(); // this thread becomes the main thread
    Application &app = Application::shared();
    app.launch(makeDelegate ? makeDelegate() : nullptr);
    auto server = serveDriverFromEnvironment();
    platform::Queue::runUntil([&] { return app.exitRequested().has_value(); });
    server.reset();
    return *app.exitRequested();
}

} // namespace Panelry
