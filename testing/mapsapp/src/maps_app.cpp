#include <MapsApp/maps_app.h>

#include <FLCServer/xpc_interfaces.h>

#include <Helmkit/messaging_center.h>
#include <dispatch/run_loop.h>
#include <foundation/json.h>
#include <xpc/connection.h>
#include <xpc/interface.h>

#include <mutex>

namespace mapsapp {

namespace {

using platform::Value;
using namespace platform::xpc;

void print(std::FILE *out, const std::string &line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(out, "mapsapp: %s\n", line.c_str());
    std::fflush(out);
}

std::string shown(const Value &value) {
    auto text = platform::json::write(value);
    return text.ok() ? *text : value.description();
}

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
    for (const char *told : {"stopDirections", "updateDroppedPin:", "updateHistoryItem:"})
        object->on(told, [out, told](const Invocation &call) {
            std::string line = told;
            for (const auto &argument : call.arguments())
                line += " " + shown(argument.value);
            print(out, line);
        });
    return object;
}

} // namespace

int run(const Script &script, std::FILE *out) {
    auto centre = Helmkit::MessagingCenter::centerNamed("com.corvane.Maps.IPC");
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
    companion->resume();
    companion->remoteObjectProxy()->call("checkinForNavigationControl", {});
    print(out, "ready");
    platform::RunLoop::main().run();
    return 0;
}

} // namespace mapsapp
