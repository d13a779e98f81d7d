// mapsnav's commands and what reaches the companion's navigation endpoint: route records decoded
// as sent, a new connection after the session's end, and a refused connection failing the run.
#include <MapsApp/navigation_source.h>

#include <FLCServer/xpc_interfaces.h>

#include <Skorvath/route.h>
#include <testing/device_environment.h>
#include <xpc/in_process.h>
#include <xpc/interface.h>
#include <xpc/listener.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

namespace {

using platform::Value;
using namespace platform::xpc;

// Absent bytes show as "-", which keeps them apart from empty ones.
std::string text(const std::optional<platform::Data> &bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("-");
}

// Gives "feedback/step", such as "1/2", or "none" when the value holds no data or the data does
// not decode.
std::string statusOf(const Value &value) {
    auto status = value.asData() ? SKVCompanionRouteStatus::initWithData(*value.asData()) : std::nullopt;
    return status ? std::to_string(status->feedbackType) + "/" + std::to_string(status->effectiveStepID)
                  : std::string("none");
}

// The companion's endpoint as far as mapsnav reaches it: each call recorded with the connection it
// came on; the session's end ends that connection, as the companion does.
class FakeCompanion {
public:
    explicit FakeCompanion(bool refuse) {
        listener_ = Listener::create(flc::kSkorvathEndpoint, platform::Queue::serial("companion")).value();
        listener_->setEventHandler([this, refuse](const ListenerEvent &event) {
            if (!event.connection)
                return;
            if (refuse) {
                // Cancelled before anything is exported, so a refused connection records no calls.
                event.connection->cancel();
                return;
            }
            accept(event.connection);
        });
        listener_->resume();
    }
    // Stops the listener first, then ends the connections that were accepted and are still held.
    ~FakeCompanion() {
        listener_->cancel();
        std::lock_guard lock(mutex_);
        for (const auto &connection : connections_)
            connection->invalidate();
    }
    // Returns a copy taken under the lock, as handlers may still be adding calls.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Serves one connection with handlers that decode each call into a line of text, prefixed with
    // the connection's number.
    void accept(const ConnectionRef &connection) {
        auto served = InterfaceConnection::make(connection);
        served->setExportedInterface(flc::FLCServerXPCInterface());
        // The object's handler needs the connection that exports it; a strong reference there
        // would be a cycle.
        std::weak_ptr<InterfaceConnection> weak = served;
        auto object = ExportedObject::make(flc::FLCServerXPCInterface());
        size_t number = 0;
        {
            std::lock_guard lock(mutex_);
            connections_.push_back(served);
            // Taken after the push, so the first connection is 1; read under the same lock, so two
            // connections cannot get the same number.
            number = connections_.size();
        }
        // Copies the number, so every call keeps the mark of the connection it came on.
        auto record = [this, number](const std::string &call) {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::to_string(number) + " " + call);
        };
        object
            ->on(kSKVUpdateNavigationRouteDetails,
                 [record](const Invocation &call) {
                     const auto &arguments = call.arguments();
                     auto details = SKVCompanionRouteDetails::initWithData(*arguments[0].value.asData());
                     // The cast drops the fraction, so a duration of 600.0 is recorded as "600".
                     record("details " + text(details->routeID) + " " +
                            std::to_string(static_cast<int>(details->originalDuration)) + " " +
                            statusOf(arguments[1].value) + " " + text(*arguments[2].value.asData()));
                 })
            .on(kSKVUpdateNavigationRouteStatus,
                [record](const Invocation &call) { record("status " + statusOf(call.arguments()[0].value)); })
            .on("invalidateNavigationSessionWithRouteContext:",
                [record, weak](const Invocation &call) {
                    // Recorded before the connection is ended, so the call is on the list whatever
                    // the invalidation sets off.
                    record("end " + text(*call.arguments()[0].value.asData()));
                    if (auto ended = weak.lock())
                        ended->invalidate();
                })
            .on("pingForNavigationBarrier:", [record](const Invocation &call) {
                // The record has to precede the reply. The reply is what releases navigate's
                // barrier, after which the test reads the calls.
                record("barrier");
                call.reply({});
            });
        served->setExportedObject(object);
        served->resume();
    }

    ListenerRef listener_;
    // Guards connections_ and calls_, which the callbacks fill while the test's own thread reads
    // them.
    std::mutex mutex_;
    std::vector<InterfaceConnectionRef> connections_;
    std::vector<std::string> calls_;
};

class NavigationSourceTest : public ::testing::Test {
protected:
    // In-process XPC is switched on before the test body creates its FakeCompanion, and off again
    // only after that local is destroyed.
    void SetUp() override { InProcess::enable(); }
    void TearDown() override { InProcess::disable(); }
    // navigate's status and output for the command lines.
    std::pair<int, std::string> run(const std::vector<std::string> &lines) {
        std::vector<mapsapp::NavigationCommand> commands;
        // value() is taken unchecked, so the lines passed to run must be valid commands.
        for (const auto &line : lines)
            commands.push_back(mapsapp::parseNavigationCommand(line).value());
        // navigate writes to a FILE, so a temporary file catches its output and is read back from
        // the start.
        std::FILE *out = std::tmpfile();
        const int status = mapsapp::navigate(commands, out);
        std::rewind(out);
        std::string printed;
        // c is an int so that EOF stays distinct from every byte value.
        for (int c; (c = std::fgetc(out)) != EOF;)
            printed += static_cast<char>(c);
        std::fclose(out);
        return {status, printed};
    }

    testing_support::DeviceEnvironment env_;
};

// Covers missing words, extra words, a word where a number belongs and an unknown verb.
TEST_F(NavigationSourceTest, CommandsNeedExactlyTheirWords) {
    for (const char *good : {"details R1 600 1 2 ctx", "status 3 4", "end fin", "barrier"})
        EXPECT_TRUE(mapsapp::parseNavigationCommand(good).ok()) << good;
    const struct {
        const char *line;
        const char *why;
    } bad[] = {
        {"details R1 600 1 2", "details wants ROUTE_ID DURATION FEEDBACK STEP CONTEXT"},
        {"details R1 long 1 2 ctx", "details wants"},
        {"status 3", "status wants FEEDBACK STEP"},
        {"status 3 4 5", "status wants FEEDBACK STEP"},
        {"end", "end wants CONTEXT"},
        {"barrier now", "barrier takes nothing"},
        {"reroute", "unknown command"},
    };
    for (const auto &[line, why] : bad) {
        auto parsed = mapsapp::parseNavigationCommand(line);
        // Stops the test here if the line parsed, since the next check reads the error.
        ASSERT_FALSE(parsed.ok()) << line;
        EXPECT_NE(parsed.error().localizedDescription().find(why), std::string::npos)
            << line << ": " << parsed.error().localizedDescription();
    }
}

// The end command splits the run over two connections: the first four calls carry 1, and the
// status after the end carries 2.
TEST_F(NavigationSourceTest, ReportsArriveDecodedInOrderAndASessionsEndMovesOnToANewConnection) {
    FakeCompanion companion(false);
    const auto [status, out] =
        run({"details R1 600 1 2 ctx", "status 3 4", "barrier", "end fin", "status 5 6"});
    EXPECT_EQ(status, 0) << out;
    // The last entry, "2 barrier", comes from navigate's closing barrier, not from a command.
    EXPECT_EQ(companion.calls(),
              (std::vector<std::string>{"1 details R1 600 1/2 ctx", "1 status 3/4", "1 barrier", "1 end fin",
                                        "2 status 5/6", "2 barrier"}));
    // The closing barrier prints only its result, so the final "barrier passed" has no "mapsnav:
    // barrier" line before it.
    EXPECT_EQ(out,
              "mapsnav: details R1 600 1 2 ctx\nmapsnav: status 3 4\nmapsnav: barrier\n"
              "mapsnav: barrier passed\nmapsnav: end fin\nmapsnav: status 5 6\nmapsnav: barrier passed\n");
}

// The report itself returns no failure; the closing barrier is what meets the ended connection and
// turns the status into 1.
TEST_F(NavigationSourceTest, ARefusedConnectionFailsTheRun) {
    FakeCompanion companion(true);
    const auto [status, out] = run({"status 1 1"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out.find("barrier passed"), std::string::npos) << out;
    EXPECT_TRUE(companion.calls().empty());
}

} // namespace
