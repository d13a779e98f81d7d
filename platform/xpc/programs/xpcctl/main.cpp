// xpcctl: talks to services and notifications from the command line.
//   xpcctl send NAME JSON          sends the JSON object, prints the reply as JSON
//   xpcctl post NAME               posts a system-wide notification
//   xpcctl state NAME [VALUE]      prints (or sets) a notification's state
//   xpcctl distributed NAME [OBJ]  posts a distributed notification
#include <xpc/connection.h>
#include <xpc/notify.h>

#include <foundation/json.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace platform;
using namespace platform::xpc;

namespace {

// Status 2 marks a bad command line, as it does for text that is not a JSON object, while 1 marks
// a request that was understood but failed. Scripts can tell the two apart.
int usage() {
    std::fprintf(
        stderr,
        "usage: xpcctl send NAME JSON | post NAME | state NAME [VALUE] | distributed NAME [OBJECT]\n");
    return 2;
}

int sendCommand(const std::string &name, const std::string &text) {
    auto body = json::read(text);
    if (!body.ok() || !body->isDictionary()) {
        std::fprintf(stderr, "xpcctl: not a JSON object: %s\n", text.c_str());
        return 2;
    }
    auto connection = Connection::create(name);
    // Events are ignored here because the reply comes back as the result of sendWithReplySync, not
    // through this handler.
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    Event reply = connection->sendWithReplySync(Message(*body));
    connection->cancel();
    if (!reply.message()) {
        std::fprintf(stderr, "xpcctl: %s: %s\n", name.c_str(),
                     reply.error() ? errorDescription(*reply.error()) : "no reply");
        return 1;
    }
    // A reply may hold values that JSON cannot express. Its description then goes to stderr with
    // status 1, so stdout carries nothing but JSON.
    auto out = json::write(reply.message()->value());
    if (!out.ok()) {
        std::fprintf(stderr, "xpcctl: reply cannot be shown as JSON: %s\n",
                     reply.message()->value().description().c_str());
        return 1;
    }
    std::printf("%s\n", out->c_str());
    return 0;
}

// Both reading and setting go through a token, so even a plain read has to register first. The
// empty callback is there only because registration takes one.
int stateCommand(const std::string &name, const char *value) {
    int token = 0;
    if (notify::registerDispatch(name, &token, nullptr, [](int) {}) != notify::NOTIFY_STATUS_OK)
        return 1;
    uint64_t state = 0;
    // The outcome is kept in rc rather than returned at once, so that each path after a successful
    // registration reaches the cancel below.
    int rc = 0;
    if (value) {
        rc = notify::setState(token, std::strtoull(value, nullptr, 10)) == notify::NOTIFY_STATUS_OK ? 0 : 1;
    } else if (notify::getState(token, &state) == notify::NOTIFY_STATUS_OK) {
        std::printf("%llu\n", static_cast<unsigned long long>(state));
    } else {
        rc = 1;
    }
    (void)notify::cancel(token);
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    std::string command = argv[1];
    std::string name = argv[2];
    // Argument counts are matched exactly: an unquoted {"a": 1} reaches main as two words, makes
    // argc 5 and ends in usage().
    if (command == "send" && argc == 4)
        return sendCommand(name, argv[3]);
    if (command == "post" && argc == 3)
        return notify::post(name) == notify::NOTIFY_STATUS_OK ? 0 : 1;
    if (command == "state" && (argc == 3 || argc == 4))
        return stateCommand(name, argc == 4 ? argv[3] : nullptr);
    if (command == "distributed" && (argc == 3 || argc == 4)) {
        distributed::post(name, argc == 4 ? argv[3] : "");
        return 0;
    }
    return usage();
}
