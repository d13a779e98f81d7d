// marrowgatectl: a client of the thumbnail index agent, for demos and the device runner. Each
// command asks the agent over "com.corvane.glancer.Marrowgate" as a document client would and
// prints its answer; the commands run in order over one connection:
//
//   marrowgatectl (has <path> | add <path>)...
//
// "has" asks whether the index holds a thumbnail of the document (updating its last hit), "add"
// records a thumbnail addition for it through the index the agent hands out. Each prints
// "<command> <path>: YES" or ": NO". Exit 0 when every answer came, 1 when one did not (within
// 30 s on the platform clock), 2 on bad arguments.
#include <Marrowgate/thumbnails_service.h>

#include <xpc/connection.h>
#include <xpc/interface.h>

#include <foundation/clock.h>
#include <foundation/keyed_archive.h>
#include <foundation/url.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using platform::xpc::Argument;
using platform::xpc::Arguments;
using platform::xpc::RemoteProxyRef;

namespace {

struct Reply {
    std::mutex mutex;
    platform::ClockCondition condition;
    std::optional<Arguments> arguments;
    std::string error;
};

// The operation's one reply, or none when the connection failed or nothing came in time.
std::optional<Arguments> ask(const std::shared_ptr<platform::xpc::InterfaceConnection> &connection,
                             const RemoteProxyRef &viaProxy, const std::string &op, Arguments args) {
    auto state = std::make_shared<Reply>();
    auto done = [state](std::optional<Arguments> arguments, std::string error) {
        std::lock_guard lock(state->mutex);
        if (!state->arguments && state->error.empty()) {
            state->arguments = std::move(arguments);
            state->error = std::move(error);
        }
        state->condition.notifyAll();
    };
    RemoteProxyRef proxy =
        viaProxy ? viaProxy : connection->remoteObjectProxy([done](const platform::Error &e) {
            done(std::nullopt, e.description());
        });
    proxy->call(op, std::move(args), [done](const Arguments &reply) { done(reply, {}); });
    std::unique_lock lock(state->mutex);
    state->condition.waitFor(lock, platform::seconds(30),
                             [&] { return state->arguments.has_value() || !state->error.empty(); });
    if (!state->error.empty())
        std::fprintf(stderr, "marrowgatectl: %s: %s\n", op.c_str(), state->error.c_str());
    return state->arguments;
}

Argument url(const std::string &path) {
    return Argument(platform::archive::urlObject(platform::URL::fileURL(path).description()));
}

int usage() {
    std::fprintf(stderr, "usage: marrowgatectl (has <path> | add <path>)...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::pair<std::string, std::string>> commands;
    for (int i = 1; i < argc; i += 2) {
        const std::string command = argv[i];
        if (i + 1 >= argc || (command != "has" && command != "add"))
            return usage();
        commands.emplace_back(command, argv[i + 1]);
    }
    if (commands.empty())
        return usage();
    auto connection = platform::xpc::InterfaceConnection::make(
        platform::xpc::Connection::create(Marrowgate::kMarrowgateServiceName));
    connection->setRemoteObjectInterface(Marrowgate::thumbnailsInterface());
    connection->resume();
    RemoteProxyRef index; // the agent's index, asked for at the first "add"
    for (const auto &[command, path] : commands) {
        std::optional<Arguments> reply;
        if (command == "has") {
            reply = ask(connection, nullptr, "hasThumbnailForURL:updateLastHitDate:completion:",
                        {url(path), Argument(platform::Value(true))});
        } else {
            if (!index) {
                auto handed = ask(connection, nullptr, "askThumbnailAdditionIndex:", {});
                if (handed && !handed->empty())
                    index = handed->front().proxy;
                if (!index) {
                    std::printf("add %s: no index from the agent\n", path.c_str());
                    return 1;
                }
            }
            reply = ask(connection, index, "addThumbnailForURL:completion:", {url(path)});
        }
        if (!reply || reply->empty()) {
            std::printf("%s %s: no answer\n", command.c_str(), path.c_str());
            return 1;
        }
        std::printf("%s %s: %s\n", command.c_str(), path.c_str(),
                    reply->front().value.asBool().value_or(false) ? "YES" : "NO");
        std::fflush(stdout);
    }
    connection->invalidate();
    return 0;
}
