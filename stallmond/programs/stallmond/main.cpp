// stallmond: the hang tracer's daemon. Sets up its state file, spool folder, settings and capture
// thread, serves "com.corvane.stallmond" (check-ins on the main queue), watches application states
// through Gantrey and checks for hangs every run-loop threshold on the main run loop.
#include <stallmond/converter.h>
#include <stallmond/daemon.h>
#include <stallmond/log.h>

#include <Gantrey/application_state.h>

#include <xpc/listener.h>
#include <xpc/notify.h>
#include <xpc/service.h>

#include <dispatch/run_loop.h>
#include <foundation/notification_center.h>

#include <cstdlib>
#include <memory>

using namespace platform;

namespace {

// The peer's pid is read once and captured, so a later disconnect can still be matched to its
// process; 0 means the peer was unknown. The handler holds daemon by reference, which works
// because main does not return after the listener is up.
void handleClient(stallmond::Daemon &daemon, const xpc::ConnectionRef &connection) {
    pid_t pid = connection->peer() ? connection->peer()->pid : 0;
    stallmond::logAt(1, stallmond::textf("XPC: Client started new connection: pid %d", pid));
    std::weak_ptr<xpc::Connection> weak = connection;
    // Connections arrive on the listener's queue, but their events are moved to the main queue,
    // where the hang check and application-state changes also run. Daemon's handlers therefore do
    // not run alongside those.
    connection->setTargetQueue(Queue::main());
    connection->setEventHandler([&daemon, pid, weak](const xpc::Event &event) {
        if (const auto *message = event.message()) {
            if (!message->value().isDictionary()) {
                stallmond::logAlways("We got a non-dictionary event");
                return;
            }
            daemon.handleMessage(pid, *message);
        } else if (auto error = event.error()) {
            // Either error counts as the client being gone, so clientDisconnected has to cope with
            // a pid that never checked in.
            if (*error == xpc::ConnectionError::Invalid || *error == xpc::ConnectionError::Interrupted)
                daemon.clientDisconnected(pid);
            else if (*error == xpc::ConnectionError::TerminationImminent)
                stallmond::logAlways("Termination imminent!");
            else
                stallmond::logAlways(std::string("Unexpected error: ") + xpc::errorDescription(*error));
        } else {
            stallmond::logAlways("We got a non-dictionary event");
        }
    });
    // Resumed last, so the queue and the handler are in place before the first event.
    connection->resume();
}

// Application states come through gantreyd, which may come up after this daemon.
void startApplicationStates() {
    // A failed attempt queues the next one a second later and returns, so the main queue stays
    // free for clients in between. There is no limit on the attempts.
    if (Gantrey::startApplicationStateNotifications().ok()) {
        stallmond::logAlways("Watching application states");
        return;
    }
    Queue::main()->asyncAfter(seconds(1), startApplicationStates);
}

} // namespace

int main() {
    xpc::Service::checkIn();
    auto daemon = std::make_unique<stallmond::Daemon>();
    if (!daemon->setUp())
        return 1;
    // The queue is serial, so two conversions requested close together run one after the other and
    // do not handle the same spool file at once.
    auto conversions = Queue::serial("frostframe_queue", Queue::global(QoS::Background));
    // convert has to be set before the capture thread starts, because that thread calls it at the
    // end of a capture. It just queues the work and returns.
    daemon->convert = [conversions] { conversions->async([] { stallmond::convertSpoolFolder(); }); };
    daemon->startCaptureThread();
    // Files a killed capture left behind are reports still to make.
    daemon->convert();

    auto listener = xpc::Listener::create(stallmond::kServiceName,
                                          Queue::serial("listener", Queue::global(QoS::UserInitiated)),
                                          xpc::ListenerSettings{0666});
    // A listener that cannot be created is logged and not fatal: the timer and the
    // application-state watch below are still set up.
    if (!listener.ok()) {
        stallmond::logAlways("stallmond: Connection error: " + listener.error().description());
    } else {
        (*listener)->setEventHandler([&daemon](const xpc::ListenerEvent &event) {
            if (event.connection)
                handleClient(*daemon, event.connection);
            else if (event.error == xpc::ListenerError::TerminationImminent)
                stallmond::logAlways("xpc_error_connection_invalid termination imminent");
            else
                stallmond::logAlways("xpc_error_connection_interrupted: registration lost");
        });
        (*listener)->resume();
    }
    // Runs before the timer is made, since the timer takes its interval from the threshold loaded
    // here. The threshold is in milliseconds: 250 becomes 0.25 s.
    daemon->refreshPreferences();

    // The interval is fixed here; later threshold changes do not change it.
    RunLoopTimer timer(Duration::zero(), seconds(daemon->settings.runLoopThreshold / 1000.0),
                       [&daemon](RunLoopTimer &) { daemon->checkForHangs(); });
    RunLoop::main().addTimer(timer, RunLoop::kCommonModes);

    int token = 0;
    (void)xpc::notify::registerDispatch(stallmond::kPreferencesChangedNotification, &token, Queue::main(),
                                        [&daemon](int) { daemon->refreshPreferences(); });
    // The observer is registered before notifications are started, so the first state change
    // already has a receiver.
    auto states = NotificationCenter::defaultCenter().addObserver(
        Gantrey::kGNTApplicationStateChangedNotification, nullptr,
        [&daemon](const Notification &n) { daemon->appStateChanged(n.userInfo); }, Queue::main());
    startApplicationStates();

    stallmond::logAlways("Waiting for new clients");
    // run may return, so it is entered again. The loop also keeps main's locals alive, which the
    // handlers and the timer refer to.
    for (;;)
        RunLoop::main().run();
}
