// The application's entry: its delegate, its launch service and check-in, and the main run loop in
// one-second turns until SIGTERM or the launcher's termination request.
#include <Tumbrill/app_delegate.h>

#include <Durnip/application_check_in.h>
#include <xpc/service.h>

#include <dispatch/run_loop.h>
#include <dispatch/source.h>
#include <foundation/log.h>

#include <atomic>
#include <csignal>

namespace Tumbrill {

namespace {

std::atomic<bool> gStop{false};

void stopOnMainQueue() {
    gStop = true;
    platform::RunLoop::main().stop();
}

} // namespace

int TumbrillMain() {
    std::signal(SIGTERM, SIG_IGN);
    auto termination = platform::SignalSource::make(SIGTERM, platform::Queue::main());
    termination->setEventHandler(stopOnMainQueue);
    termination->resume();
    platform::xpc::Service::setExitHandler([](int) { platform::Queue::main()->async(stopOnMainQueue); });
    platform::xpc::Service::checkIn();

    auto delegate = std::make_shared<AppDelegate>();
    Panelry::Application::shared().launch(delegate);
    // Opened URLs come through the launch service; the application takes them on its main thread.
    auto checkIn = Durnip::DRPApplicationCheckIn::start(
        kApplicationIdentifier, platform::Queue::serial("com.corvane.Tumbrill.launch"),
        [](const Durnip::DRPLaunchRequest &request) {
            if (request.url)
                platform::Queue::main()->async([url = *request.url] {
                    Panelry::Application::shared().openIncomingURL(url, std::string());
                });
            return 0;
        });
    if (!checkIn.ok()) {
        platform::log::toSystemLog(platform::log::Level::Error, "Tumbrill",
                                   "cannot check in: " + checkIn.error().description());
        return 1;
    }
    while (!gStop)
        platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(1), false);
    Panelry::Application::shared().terminate();
    // The invalidation is handled on the connection's queue: its line is written before the exit.
    delegate->waitUntilInvalid(platform::seconds(5));
    termination->cancel();
    platform::log::flushSystemLog();
    return 0;
}

} // namespace Tumbrill
