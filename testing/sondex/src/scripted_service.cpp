// The dumper and capture stand-ins: log, write the scripted files, reply as scripted.
#include <SondexStandins/scripted_service.h>

#include <LogAgents/standin_script.h>

#include <dispatch/run_loop.h>
#include <foundation/files.h>
#include <foundation/log.h>
#include <xpc/service.h>

using platform::Value;
using namespace platform::xpc;

namespace sondex_standins {

namespace {

// Logs the request, writes the script's files, then replies as the script says.
void answer(const std::string &scriptName, logagents::StandinService &service, const ConnectionRef &client,
            const Message &request) {
    // Logged before anything else, so requests that the script leaves unanswered show up in the
    // log too.
    logagents::logRequest(scriptName, request.value());
    Value script = logagents::readScript(scriptName);
    // Maps device paths to contents. The files are written before the reply, so a client that has
    // its answer can look for them at once.
    if (const auto *files = script["files"].asDictionary())
        for (const auto &[path, contents] : *files) {
            std::string folder = path.substr(0, path.rfind('/'));
            (void)platform::files::createFolder(folder.empty() ? "/" : folder, true);
            (void)platform::files::writeAtomically(path, contents.textOr());
        }
    // "never" keeps the request without answering, "close" cancels the client's connection, and
    // "none" replies with a message that has no "rc". Any other text is sent as "rc" itself; a
    // script without "reply" answers "rc.ok".
    std::string reply = script["reply"].textOr("rc.ok");
    if (reply == "never") {
        service.keep(request);
        return;
    }
    if (reply == "close") {
        client->cancel();
        return;
    }
    Message message;
    if (reply != "none")
        message.setString("rc", reply);
    (void)client->reply(request, message);
}

} // namespace

// Without a queue of the caller's, requests run on a new serial queue named after the service, one
// at a time. The handler holds its own copy of the script's name, as it runs long after this call
// has returned. If the service cannot start, the error is returned and the half-made object is
// destroyed.
platform::Result<std::unique_ptr<ScriptedService>>
ScriptedService::start(const std::string &service, const std::string &script, platform::QueueRef queue) {
    std::unique_ptr<ScriptedService> self(new ScriptedService());
    PLATFORM_TRY_ASSIGN(self->service_,
                        logagents::StandinService::start(
                            service, queue ? queue : platform::Queue::serial(service),
                            [script](logagents::StandinService &standin, const ConnectionRef &client,
                                     const Message &request) { answer(script, standin, client, request); }));
    return self;
}

// Returns 1 if the service cannot start. Otherwise `server` has to live as long as the run loop,
// because it owns the service that answers the requests.
int runScriptedService(const std::string &service, const std::string &script) {
    Service::checkIn();
    auto server = ScriptedService::start(service, script);
    if (!server.ok()) {
        platform::log::toStderr(script + ": " + server.error().localizedDescription() + "\n");
        return 1;
    }
    platform::RunLoop::main().run();
    return 0;
}

} // namespace sondex_standins
