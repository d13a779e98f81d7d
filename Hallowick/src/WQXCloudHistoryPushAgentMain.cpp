// The program's entry: the agent with its listener and push connection, run until the termination
// signal or the launcher's termination request, in one-second turns of the main run loop.
#include <Hallowick/WQXCloudHistoryPushAgent.h>

#include <xpc/service.h>

#include <dispatch/run_loop.h>
#include <dispatch/source.h>
#include <foundation/log.h>
#include <foundation/process.h>

#include <atomic>
#include <csignal>

namespace Hallowick {

namespace {

std::atomic<bool> gStop{false};

// On the main queue: the loop ends after this turn. Stopping the turn itself ends it at once rather
// than at the end of its second, which the loop promises at the latest.
void stopOnMainQueue() {
    gStop = true;
    platform::RunLoop::main().stop();
}

void logError(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Error, platform::process::programName(), text);
}

} // namespace

int WQXCloudHistoryPushAgentMain() {
    gStop = false;
    std::signal(SIGTERM, SIG_IGN);
    auto termination = platform::SignalSource::make(SIGTERM, platform::Queue::main());
    termination->setEventHandler(stopOnMainQueue);
    termination->resume();
    // The launcher's termination request (over the check-in) ends the agent the same way.
    platform::xpc::Service::setExitHandler([](int) { platform::Queue::main()->async(stopOnMainQueue); });
    platform::xpc::Service::checkIn();

    auto agent = WQXCloudHistoryPushAgent::make(platform::UserDefaults::standard(), platform::Queue::main());
    if (auto registered = agent->registerXPCService(); !registered.ok())
        logError(std::string("cannot serve ") + WQXCloudHistoryPushAgentServiceName + ": " +
                 registered.error().localizedDescription());
    if (auto connected = agent->processPushNotifications(); !connected.ok())
        logError(std::string("no push connection on ") + kPushPortName + ": " +
                 connected.error().localizedDescription());

    while (!gStop)
        platform::RunLoop::current().runInMode(platform::RunLoop::kDefaultMode, platform::seconds(1), false);
    agent->invalidate();
    termination->cancel();
    return 0;
}

} // namespace Hallowick
