// xpc-echo-service: a test service. As a server (the default) it answers every request with the
// request itself, on each name it is given (default "test.echo"). With "--connect NAME" it instead
// connects as a client, sends {"hello": pid} and waits for the reply, so a test can identify it.
// "--notify NAME STATE" sets a notification's state and posts it; "--distributed NAME OBJECT" posts a
// distributed notification with user info {"from": "echo"}. As a server it answers every launch event
// on either matching stream by posting "xpc-echo-service.event.<event name>", and with "--activity
// NAME" checks in that activity (criteria from its launcher) and posts
// "xpc-echo-service.activity.<name>" whenever it runs.
#include <xpc/activity.h>
#include <xpc/connection.h>
#include <xpc/event_stream.h>
#include <xpc/listener.h>
#include <xpc/notify.h>
#include <xpc/service.h>

#include <dispatch/semaphore.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::xpc;

namespace {

int runClient(const std::string &name) {
    auto connection = Connection::create(name);
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    Message hello;
    hello.setInt64("hello", ::getpid());
    Event reply = connection->sendWithReplySync(hello);
    return reply.message() ? 0 : 1;
}

int runNotify(const std::string &name, uint64_t value) {
    int token = 0;
    if (auto status = notify::registerDispatch(name, &token, Queue::global(), [](int) {});
        status != notify::NOTIFY_STATUS_OK) {
        std::fprintf(stderr, "xpc-echo-service: register %s: status %u\n", name.c_str(), status);
        return 1;
    }
    if (auto status = notify::setState(token, value); status != notify::NOTIFY_STATUS_OK) {
        std::fprintf(stderr, "xpc-echo-service: set state of %s: status %u\n", name.c_str(), status);
        return 1;
    }
    if (auto status = notify::post(name); status != notify::NOTIFY_STATUS_OK) {
        std::fprintf(stderr, "xpc-echo-service: post %s: status %u\n", name.c_str(), status);
        return 1;
    }
    return 0;
}

int runServer(const std::vector<std::string> &names, const std::vector<std::string> &activities) {
    std::vector<ListenerRef> listeners;
    for (const auto &name : names) {
        auto listener = Listener::create(name, Queue::serial("echo." + name));
        if (!listener.ok()) {
            std::fprintf(stderr, "xpc-echo-service: %s: %s\n", name.c_str(),
                         listener.error().localizedDescription().c_str());
            return 1;
        }
        (*listener)->setEventHandler([](const ListenerEvent &event) {
            if (!event.connection)
                return;
            std::weak_ptr<Connection> weak = event.connection;
            event.connection->setEventHandler([weak](const Event &e) {
                auto peer = weak.lock();
                if (!peer || !e.message())
                    return;
                if (e.message()->wantsReply())
                    (void)peer->reply(*e.message(), Message(e.message()->value()));
            });
            event.connection->resume();
        });
        (*listener)->resume();
        listeners.push_back(std::move(listener).value());
    }
    for (const char *stream : {kNotifyMatchingStream, kDistributedMatchingStream})
        EventStreams::setHandler(stream, Queue::serial("echo.events"), [](const Message &event) {
            const std::string *name = event.string(XPC_EVENT_KEY_NAME);
            (void)notify::post("xpc-echo-service.event." + (name ? *name : std::string("?")));
        });
    for (const auto &activity : activities)
        Activities::registerActivity(
            activity, std::nullopt, Queue::serial("echo.activity"), [](const ActivityRef &run) {
                // Done before the post, so whoever hears it finds the run in the history.
                if (run->state() == ActivityState::Run && run->setState(ActivityState::Done))
                    (void)notify::post("xpc-echo-service.activity." + run->name());
            });
    Service::checkIn();
    Semaphore forever;
    forever.wait();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> names, activities;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--activity") == 0 && i + 1 < argc) {
            activities.emplace_back(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--connect") == 0 && i + 1 < argc)
            return runClient(argv[i + 1]);
        if (std::strcmp(argv[i], "--notify") == 0 && i + 2 < argc)
            return runNotify(argv[i + 1], std::strtoull(argv[i + 2], nullptr, 10));
        if (std::strcmp(argv[i], "--distributed") == 0 && i + 2 < argc) {
            distributed::post(argv[i + 1], argv[i + 2], Value::dictionary({{"from", "echo"}}));
            return 0;
        }
        names.emplace_back(argv[i]);
    }
    if (names.empty())
        names.emplace_back("test.echo");
    return runServer(names, activities);
}
