// The one launcher: every launch and every URL opened goes to the record's launch service as
// {"Launch": options} or {"OpenURL": url}, and xpclaunch starts the application for it.
#include "state.h"

#include <gantreyd/protocol.h>

#include <appregistry/registry.h>

#include <foundation/url.h>

#include <cerrno>
#include <cstring>
#include <functional>

using platform::Value;
using platform::xpc::Connection;
using platform::xpc::Event;
using platform::xpc::Message;

namespace gantreyd::detail {

namespace {

using Done = std::function<void(int result)>;

// URLs opened, the latest kept for the status.
constexpr size_t kOpenedURLsKept = 64;

// Appends at the back and drops the front once the limit is passed: the 65th URL pushes out the
// first, leaving 64.
void noteOpened(State &state, std::string url) {
    state.openedURLs.push_back(std::move(url));
    if (state.openedURLs.size() > kOpenedURLsKept)
        state.openedURLs.erase(state.openedURLs.begin());
}

// Sends the payload to the launch service; `done` runs once on the server's queue.
void deliver(State &state, const std::string &service, Value payload, Done done) {
    auto connection = Connection::create(service, state.queue);
    connection->setEventHandler([](const Event &) {});
    connection->resume();
    // Shared because finish is copied into both the reply handler and the timer, and both copies
    // must see the same flag. Both run on the one serial queue, so a plain bool is enough.
    auto finished = std::make_shared<bool>(false);
    auto finish = [connection, finished, done](int code) {
        if (*finished)
            return;
        *finished = true;
        // The flag is already set here, so if cancelling makes the pending reply handler run, that
        // call returns at once and done is not run twice.
        connection->cancel();
        done(code);
    };
    connection->sendWithReply(Message(std::move(payload)), state.queue, [finish](const Event &reply) {
        // An event without a message is a connection error, reported as ESRCH. A reply that
        // carries no integer result counts as 0, success.
        const Message *message = reply.message();
        if (!message) {
            finish(ESRCH);
            return;
        }
        finish(static_cast<int>(message->value()[key::kResult].asInt64().value_or(0)));
    });
    // The timer is not withdrawn when a reply arrives; it still fires later and finds the flag
    // set. If nothing came by then, the launch ends with ETIMEDOUT.
    state.queue->asyncAfter(kLaunchTimeout, [finish] { finish(ETIMEDOUT); });
}

// Launches the installed record `identifier` with the payload.
void launchRecord(State &state, const std::string &identifier, Value payload, bool suspended, Done done) {
    // The checks run in a fixed order: installed, denied, built in, launch service. A denied
    // built-in application thus gets EPERM, not success. In these early exits done runs before
    // launchRecord returns; otherwise it runs later on the queue.
    auto record = appregistry::Registry::application(identifier);
    if (!record || !record->installed()) {
        log("cannot launch " + identifier + ": no installed application");
        done(ENOENT);
        return;
    }
    if (state.deniedLaunches.count(identifier)) {
        ++state.counts.launchesDenied;
        log("launch of " + identifier + " denied");
        done(EPERM);
        return;
    }
    // Counts attempts that passed the denial check, so a launch that fails further down is
    // included.
    ++state.counts.launches;
    if (appregistry::Registry::isBuiltIn(*record)) {
        // The home screen shows its own screens itself.
        if (const Value *url = payload.find(kOpenURLMessageKey))
            noteOpened(state, url->textOr());
        done(0);
        return;
    }
    if (record->launchService.empty()) {
        log("cannot launch " + identifier + ": its record names no launch service");
        done(ENOEXEC);
        return;
    }
    // Set before the message is sent, because the application may check in before the launch
    // service's reply arrives, and checkIn reads this mark.
    if (suspended)
        state.launchingSuspended.insert(identifier);
    // A weak reference, so a launch still waiting for its reply does not keep the state alive
    // after the server is gone. In that case done is not called and the requester gets no answer.
    std::weak_ptr<State> weak = state.shared_from_this();
    // Both values are read here because the payload is moved away in the call below.
    const bool opensURL = payload.contains(kOpenURLMessageKey);
    std::string url = payload[kOpenURLMessageKey].textOr();
    deliver(state, record->launchService, std::move(payload),
            [weak, identifier, opensURL, url, done](int code) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (code != 0) {
                    // Without this a failed suspended launch would leave its mark, and a later
                    // normal start would be reported as background. For a launch that was not
                    // suspended there is usually nothing to erase.
                    self->launchingSuspended.erase(identifier);
                    log("launch of " + identifier + " failed: " + std::strerror(code));
                } else if (opensURL) {
                    noteOpened(*self, url);
                }
                done(code);
            });
}

// Success gives the code 0 without a description; a failure such as ENOENT carries its strerror
// text.
Value launchResult(int code) { return result(code, code ? std::strerror(code) : std::string()); }

} // namespace

// The callback holds its own copies of the connection and the message, because the client record
// may have been erased by the time the launch ends.
void launch(State &state, ClientRecord &client, const Message &message, const LaunchRequest &r) {
    const bool suspended = r.options[kActivateSuspendedOption].asBool().value_or(false);
    launchRecord(state, r.identifier, Value::dictionary({{kLaunchMessageKey, r.options}}), suspended,
                 [connection = client.connection, message](int code) {
                     reply(connection, message, launchResult(code));
                 });
}

void openURL(State &state, ClientRecord &client, const Message &message, const OpenURLRequest &r) {
    auto answer = [connection = client.connection, message](bool opened) {
        reply(connection, message, Value::dictionary({{key::kOpened, opened}}));
    };
    auto url = platform::URL::fromString(r.url);
    // Empty both when the URL does not parse and when it has no scheme; the registry is then not
    // asked, and the request is refused below.
    const std::string scheme = url && url->scheme() ? *url->scheme() : std::string();
    auto record = scheme.empty() ? std::nullopt : appregistry::Registry::applicationClaimingScheme(scheme);
    if (!record) {
        ++state.counts.refusedURLs;
        log("not opening " + r.url + ": no installed application claims its scheme");
        answer(false);
        return;
    }
    // The requester learns only whether the URL was opened: a denial, a timeout or a failed launch
    // all become false. Such failures do not raise refusedURLs, which counts URLs without a
    // claiming application.
    launchRecord(state, record->identifier, Value::dictionary({{kOpenURLMessageKey, r.url}}), false,
                 [answer](int code) { answer(code == 0); });
}

} // namespace gantreyd::detail
