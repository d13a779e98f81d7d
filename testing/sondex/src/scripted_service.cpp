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

platform::Result<std::unique_ptr<ScriptedService>>
ScriptedService::start(const std::string &service, const std::string &script, platform::QueueRef queue) {
    if (!queue)
        queue = platform::Queue::serial(service);
    std::unique_ptr<ScriptedService> self(new ScriptedService());
    self->script_ = script;
    PLATFORM_TRY_ASSIGN(self->listener_, Listener::create(service, queue));
    ScriptedService *raw = self.get();
    self->listener_->setEventHandler([raw, queue](const ListenerEvent &event) {
        if (!event.connection)
            return;
        ConnectionRef client = event.connection;
        raw->clients_.push_back(client);
        std::weak_ptr<Connection> weak = client;
        client->setTargetQueue(queue);
        client->setEventHandler([raw, weak](const Event &received) {
            if (auto connection = weak.lock(); connection && received.isMessage())
                raw->handle(connection, *received.message());
        });
        client->resume();
    });
    self->listener_->resume();
    return self;
}

ScriptedService::~ScriptedService() {
    if (listener_)
        listener_->cancel();
    for (auto &client : clients_)
        client->cancel();
}

void ScriptedService::handle(const ConnectionRef &client, const Message &request) {
    logagents::logRequest(script_, request.value());
    Value script = logagents::readScript(script_);
    if (const auto *files = script["files"].asDictionary())
        for (const auto &[path, contents] : *files) {
            std::string folder = path.substr(0, path.rfind('/'));
            (void)platform::files::createFolder(folder.empty() ? "/" : folder, true);
            (void)platform::files::writeAtomically(path, contents.textOr());
        }
    std::string reply = script["reply"].textOr("rc.ok");
    if (reply == "never") {
        unanswered_.push_back(request);
        return;
    }
    if (reply == "close") {
        client->cancel();
        return;
    }
    Message answer;
    if (reply != "none")
        answer.setString("rc", reply);
    (void)client->reply(request, answer);
}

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
