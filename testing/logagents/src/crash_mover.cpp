// The crash-log mover's stand-in: moves by extension, answers by script.
#include <LogAgents/crash_mover.h>
#include <LogAgents/standin_script.h>

#include <foundation/files.h>
#include <foundation/log.h>

#include <algorithm>

using platform::Value;
using namespace platform::xpc;

namespace logagents {

namespace {

// Moves crash logs between two folders on request and lets a script decide what the client is
// told. The server's handler logs the request first, then reads the script, so even a request left
// unanswered shows in the log. Files move before the success reply is sent, so a client that has
// the reply can look for them at once.
std::string extensionOf(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

void note(const std::string &text) {
    platform::log::toSystemLog(platform::log::Level::Notice, kCrashMoverName, text);
}

} // namespace

std::vector<std::string> moveLogs(const Value &request) {
    // Keeps "no list" apart from "empty list". Without an Extensions array every name qualifies;
    // with [] or a list holding no text, none does.
    std::optional<std::vector<std::string>> wanted;
    if (const auto *list = request["Extensions"].asArray()) {
        wanted.emplace();
        for (const auto &entry : *list)
            if (const std::string *text = entry.asText())
                wanted->push_back(*text);
    }
    std::vector<std::string> moved;
    auto names = platform::files::listFolder(kSystemCrashLogFolder);
    // A system folder that cannot be listed counts as having nothing to move, and the user folder
    // is then not created.
    if (!names.ok())
        return moved;
    (void)platform::files::createFolder(kUserCrashLogFolder, true);
    // Sorting makes the order of the moves and of the returned names independent of the folder
    // listing.
    std::sort(names->begin(), names->end());
    for (const auto &name : *names) {
        // The comparison is exact and uses the last dot: "a.tar.gz" matches "gz", but neither
        // "tar.gz" nor "GZ".
        if (wanted && std::find(wanted->begin(), wanted->end(), extensionOf(name)) == wanted->end())
            continue;
        std::string from = std::string(kSystemCrashLogFolder) + "/" + name;
        auto attributes = platform::files::attributesOfLink(from);
        if (!attributes.ok() || attributes->type != platform::files::FileType::Regular)
            continue;
        std::string to = std::string(kUserCrashLogFolder) + "/" + name;
        // A failed move is noted and the loop goes on, so one stuck log does not hold up the rest.
        if (auto done = platform::files::moveItem(from, to); done.ok())
            moved.push_back(name);
        else
            note("not moving " + from + ": " + done.error().localizedDescription());
    }
    return moved;
}

platform::Result<std::unique_ptr<CrashMoverServer>> CrashMoverServer::start(platform::QueueRef queue) {
    std::unique_ptr<CrashMoverServer> server(new CrashMoverServer());
    PLATFORM_TRY_ASSIGN(server->service_,
                        StandinService::start(
                            kCrashMoverService, queue ? queue : platform::Queue::serial(kCrashMoverService),
                            [](StandinService &service, const ConnectionRef &client, const Message &request) {
                                logRequest(kCrashMoverName, request.value());
                                std::string answer = readScript(kCrashMoverName)["answer"].textOr("success");
                                if (answer == "dropped") {
                                    service.keep(request);
                                    return;
                                }
                                if (answer == "error") {
                                    // Returning right after cancelling matters, since the code
                                    // below would go on to reply.
                                    client->cancel();
                                    return;
                                }
                                // Stays empty for any other answer text, "no-success" included,
                                // and is still sent.
                                Message reply;
                                if (answer == "success") {
                                    moveLogs(request.value());
                                    reply.setBool("Success", true);
                                } else if (answer == "false") {
                                    reply.setBool("Success", false);
                                }
                                (void)client->reply(request, reply);
                            }));
    return server;
}

} // namespace logagents
