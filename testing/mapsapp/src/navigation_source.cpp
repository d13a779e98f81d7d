/*
 * Turns command lines into navigation reports and sends them to the companion's endpoint over XPC.
 * parseNavigationCommand checks each line and fills a command; navigate then walks the list,
 * encodes route details and status as data and hands them to a Companion, which owns the current
 * connection. Reports are sent without waiting, so barriers are the only points where the sender
 * blocks and learns of a failure. navigate finishes with a barrier of its own, and its result
 * joins those of all barriers before it.
 */
#include <MapsApp/navigation_source.h>

#include <FLCServer/xpc_interfaces.h>

#include <Skorvath/pellit_interface.h>
#include <Skorvath/route.h>
#include <foundation/error.h>
#include <xpc/connection.h>
#include <xpc/interface.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

namespace mapsapp {

namespace {

using platform::Value;
using namespace platform::xpc;

platform::Data bytesOf(const std::string &text) { return platform::Data(text.begin(), text.end()); }

// Quotes the line before the reason, as in "status 3": status wants FEEDBACK STEP.
platform::Error unusable(std::string_view line, const std::string &why) {
    return platform::Error::make("MapsNavErrorDomain", 1, "\"" + std::string(line) + "\": " + why);
}

// Reads every word into `fields` and answers whether exactly those were there.
template <typename... Fields> bool readAll(std::istringstream &words, Fields &...fields) {
    ((words >> fields), ...);
    // The fail check must come first, since looking for an extra word at the end of the line sets
    // the fail bit itself. A field that does not convert, such as "long" for a duration, leaves
    // the stream failed, so the fields after it are not read either.
    std::string extra;
    return !words.fail() && !(words >> extra);
}

Value statusData(const NavigationCommand &command) {
    SKVCompanionRouteStatus status;
    // A lone status command has no route identifier, and that is sent as absent, not as empty
    // data.
    status.routeID = command.routeID.empty() ? std::nullopt : std::optional(bytesOf(command.routeID));
    status.feedbackType = command.feedbackType;
    status.effectiveStepID = command.effectiveStepID;
    return Value(status.data());
}

Value detailsData(const NavigationCommand &command) {
    SKVCompanionRouteDetails details;
    // Never empty here, as the parser accepts "details" only with a route identifier.
    details.routeID = bytesOf(command.routeID);
    details.originalDuration = command.duration;
    return Value(details.data());
}

// The companion's endpoint, one connection at a time: a new one once the companion ended the last.
class Companion {
public:
    explicit Companion(std::FILE *out) : out_(out) {}
    ~Companion() {
        if (connection_)
            connection_->invalidate();
    }
    // No reply or error handler is attached, so this returns without knowing whether the report
    // arrived.
    void report(const std::string &operation, Arguments arguments) {
        current()->remoteObjectProxy()->call(operation, std::move(arguments));
    }
    // The session's end: the companion ends this connection after it.
    void end(const std::string &context) {
        report("invalidateNavigationSessionWithRouteContext:", {Value(bytesOf(context))});
        // Forgetting the connection makes the next report or barrier open a new one through
        // current().
        connection_.reset();
    }
    // Sends a ping and blocks until it is answered, fails, or the connection ends. This relies on
    // the companion handling the calls of one connection in order, so that the answer follows the
    // reports sent before it.
    bool barrier() {
        struct Outcome {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<std::string> failure; // "" once passed
        };
        // Shared with the callbacks, which may outlive this call.
        auto outcome = std::make_shared<Outcome>();
        auto finish = [outcome](std::string failure) {
            std::lock_guard lock(outcome->mutex);
            // Only the first outcome counts; an invalidation arriving after the reply does not
            // undo a pass.
            if (!outcome->failure)
                outcome->failure = std::move(failure);
            outcome->done.notify_all();
        };
        // A copy, because current() returns a reference to the member, which is reset on failure.
        auto connection = current();
        // Without this handler, a connection that ends before the reply could leave the wait below
        // without a wake-up.
        connection->setInvalidationHandler([finish] { finish("the companion ended the connection"); });
        connection
            ->remoteObjectProxy([finish](const platform::Error &error) {
                finish("barrier failed: " + error.localizedDescription());
            })
            ->call("pingForNavigationBarrier:", {}, [finish](const Arguments &) { finish(""); });
        std::unique_lock lock(outcome->mutex);
        outcome->done.wait(lock, [&] { return outcome->failure.has_value(); });
        const std::string failure = *outcome->failure;
        lock.unlock();
        // From here on the end of the connection no longer concerns this barrier.
        connection->setInvalidationHandler(nullptr);
        std::fprintf(out_, "mapsnav: %s\n", failure.empty() ? "barrier passed" : failure.c_str());
        std::fflush(out_);
        // A failed connection is dropped so that the following commands start on a new one.
        if (!failure.empty())
            connection_.reset();
        return failure.empty();
    }

private:
    // Opens the connection on first use, and again after end or a failed barrier has reset it.
    const InterfaceConnectionRef &current() {
        if (!connection_) {
            connection_ = InterfaceConnection::make(Connection::create(flc::kSkorvathEndpoint));
            connection_->setRemoteObjectInterface(flc::FLCServerXPCInterface());
            connection_->resume();
        }
        return connection_;
    }

    std::FILE *out_;
    InterfaceConnectionRef connection_;
};

} // namespace

platform::Result<NavigationCommand> parseNavigationCommand(std::string_view line) {
    std::istringstream words{std::string(line)};
    NavigationCommand command;
    command.text = std::string(line);
    std::string verb;
    // An empty line leaves the verb empty and ends as an unknown command.
    words >> verb;
    using Kind = NavigationCommand::Kind;
    if (verb == "details") {
        command.kind = Kind::Details;
        // For "details R1 600 1 2 ctx" this reads route R1, 600 seconds, feedback type 1, step 2
        // and context "ctx".
        if (!readAll(words, command.routeID, command.duration, command.feedbackType, command.effectiveStepID,
                     command.context))
            return unusable(line, "details wants ROUTE_ID DURATION FEEDBACK STEP CONTEXT");
    } else if (verb == "status") {
        command.kind = Kind::Status;
        if (!readAll(words, command.feedbackType, command.effectiveStepID))
            return unusable(line, "status wants FEEDBACK STEP");
    } else if (verb == "end") {
        command.kind = Kind::End;
        if (!readAll(words, command.context))
            return unusable(line, "end wants CONTEXT");
    } else if (verb == "barrier") {
        std::string extra;
        // There are no fields to read, so one more word is enough to refuse the line.
        if (words >> extra)
            return unusable(line, "barrier takes nothing");
    } else {
        return unusable(line, "unknown command");
    }
    return command;
}

int navigate(const std::vector<NavigationCommand> &commands, std::FILE *out) {
    Companion companion(out);
    bool passed = true;
    using Kind = NavigationCommand::Kind;
    for (const auto &command : commands) {
        // Printed and flushed before the command is carried out, so the output shows which one a
        // blocked run is waiting in.
        std::fprintf(out, "mapsnav: %s\n", command.text.c_str());
        std::fflush(out);
        switch (command.kind) {
        case Kind::Details:
            // The route identifier travels twice, in the details and in the status; the context is
            // a separate third argument.
            companion.report(kSKVUpdateNavigationRouteDetails,
                             {detailsData(command), statusData(command), Value(bytesOf(command.context))});
            break;
        case Kind::Status:
            companion.report(kSKVUpdateNavigationRouteStatus, {statusData(command)});
            break;
        case Kind::End:
            companion.end(command.context);
            break;
        case Kind::Barrier:
            // barrier() stands on the left so that it still runs after an earlier one failed; the
            // other way round, && would skip it.
            passed = companion.barrier() && passed;
            break;
        }
    }
    // Reads as (barrier() && passed) ? 0 : 1. The closing barrier always runs, on a new connection
    // if the last command was "end".
    return companion.barrier() && passed ? 0 : 1;
}

} // namespace mapsapp
