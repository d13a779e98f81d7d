/*
 * Plays the maps application from a fixed script on three channels: a launch listener, a messaging
 * centre and a connection to the companion. run sets them up in that order, checks in with the
 * companion, prints "ready" and then stays in the main run loop while the callbacks do the work.
 * The callbacks share no state but the output stream, and each line goes through one locked print
 * function. What they need of the script is copied into them.
 */
#include <MapsApp/maps_app.h>

#include <FLCServer/xpc_interfaces.h>

#include <Helmkit/messaging_center.h>
#include <dispatch/run_loop.h>
#include <foundation/json.h>
#include <xpc/connection.h>
#include <xpc/interface.h>
#include <xpc/listener.h>

#include <mutex>

namespace mapsapp {

namespace {

using platform::Value;
using namespace platform::xpc;

// One static mutex serves every caller, as the handlers may run on different queues. The flush
// lets a process reading the output see each line at once.
void print(std::FILE *out, const std::string &line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(out, "mapsapp: %s\n", line.c_str());
    std::fflush(out);
}

// Falls back to the value's description when it cannot be written as JSON.
std::string shown(const Value &value) {
    auto text = platform::json::write(value);
    return text.ok() ? *text : value.description();
}

// Keys the script does not set are left out, not sent as null. The default script gives
// navigationState 0 and an empty userInfo.
Value preparedAnswer(const Script &script) {
    auto userInfo = Value::dictionary();
    if (script.safetyWarning)
        userInfo.set("safetyWarning", Value::unsignedInteger(*script.safetyWarning));
    if (script.error)
        userInfo.set("error", *script.error);
    return Value::dictionary(
        {{"navigationState", Value::unsignedInteger(script.navigationState)}, {"userInfo", userInfo}});
}

ExportedObjectRef mapsAppObject(const Script &script, std::FILE *out) {
    auto object = ExportedObject::make(flc::FLMapsAppXPCInterface());
    for (const char *completing :
         {"startDirectionsToPreviewRouteWithCompletionHandler:", "clearPreviewRouteWithCompletionHandler:"})
        object->on(completing, [out, silent = script.silentCompletions, completing](const Invocation &call) {
            print(out, std::string(completing) + (silent ? " (silent)" : ""));
            if (!silent)
                call.reply({});
        });
    // These calls get no reply; the line is the operation followed by each argument, separated by
    // spaces.
    for (const char *told : {"stopDirections", "updateDroppedPin:", "updateHistoryItem:"})
        object->on(told, [out, told](const Invocation &call) {
            std::string line = told;
            for (const auto &argument : call.arguments())
                line += " " + shown(argument.value);
            print(out, line);
        });
    return object;
}

// The launch service the application's registry record names: each launch or URL opened is
// printed and answered as done.
ListenerRef launchService(std::FILE *out) {
    // On failure the reason is printed and null returned, and run carries on without a launch
    // service.
    auto listener = Listener::create(kLaunchService, platform::Queue::serial("com.corvane.mapsapp.launch"));
    if (!listener.ok()) {
        print(out,
              std::string("cannot serve ") + kLaunchService + ": " + listener.error().localizedDescription());
        return nullptr;
    }
    (*listener)->setEventHandler([out](const ListenerEvent &event) {
        // Only events that bring a new connection matter here.
        if (!event.connection)
            return;
        // The handler is stored in the connection itself, so a strong reference would form a cycle
        // and keep the connection alive.
        std::weak_ptr<Connection> weak = event.connection;
        event.connection->setEventHandler([weak, out](const Event &e) {
            auto peer = weak.lock();
            // Skips events without a message and those that come after the peer is gone.
            if (!peer || !e.message())
                return;
            const Value &payload = e.message()->value();
            // A request without "OpenURL" is a plain launch; with it, the line reads "opened" and
            // the URL.
            print(out, payload["OpenURL"].isNull() ? "launched" : "opened " + payload["OpenURL"].textOr());
            if (e.message()->wantsReply())
                (void)peer->reply(*e.message(), Message(Value::dictionary({{"result", 0}})));
        });
        event.connection->resume();
    });
    (*listener)->resume();
    return std::move(listener).value();
}

} // namespace

// Only a centre that cannot be served makes this return early; a failed launch service is printed
// and tolerated.
int run(const Script &script, std::FILE *out) {
    // Not used again, but the variable holds the listener for as long as run lasts.
    auto launches = launchService(out);
    auto centre = Helmkit::MessagingCenter::centerNamed("com.corvane.Maps.IPC");
    // Both handlers are registered before runServer, so the first message already finds them.
    centre->registerForMessageName("prepareNavigating",
                                   [script, out](const std::string &, const Value &info) {
                                       print(out, "prepareNavigating " + info["navigationURL"].textOr());
                                       return std::optional(preparedAnswer(script));
                                   });
    centre->registerForMessageName("dismissNavigationSafetyAlert", [out](const std::string &, const Value &) {
        print(out, "dismissNavigationSafetyAlert");
        return std::optional(Value::dictionary());
    });
    if (auto served = centre->runServer(); !served.ok()) {
        print(out, "cannot serve the centre: " + served.error().localizedDescription());
        return 1;
    }
    auto companion = InterfaceConnection::make(Connection::create(flc::kMapsEndpoint));
    companion->setExportedInterface(flc::FLMapsAppXPCInterface());
    companion->setExportedObject(mapsAppObject(script, out));
    companion->setRemoteObjectInterface(flc::FLMapsXPCInterface());
    companion->setInvalidationHandler([out] { print(out, "the companion ended the connection"); });
    // The exported object has to be set by now, because the companion may call back as soon as it
    // has seen the check-in.
    companion->resume();
    // No reply handler is given, so "ready" does not mean that the companion has answered.
    companion->remoteObjectProxy()->call("checkinForNavigationControl", {});
    print(out, "ready");
    platform::RunLoop::main().run();
    return 0;
}

} // namespace mapsapp
