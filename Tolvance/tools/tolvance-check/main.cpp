// tolvance-check: asks the session availability service once and prints "reply: <text>", or
// "reply: (none)" when the service answered none. Exits 0 with an answer, 69 when the service could
// not be reached or refused the caller (which needs the entitlement "com.corvane.Tolvance.client").
#include <Tolvance/VKRTolvanceProtocol.h>

#include <dispatch/semaphore.h>
#include <xpc/connection.h>
#include <xpc/interface.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr int kUnavailable = 69;

} // namespace

int main() {
    auto connection = platform::xpc::InterfaceConnection::make(
        platform::xpc::Connection::create(Tolvance::kTolvanceServiceName));
    connection->setRemoteObjectInterface(Tolvance::VKRTolvanceProtocol());
    connection->resume();

    platform::Semaphore done;
    std::atomic<bool> answered{false};
    std::optional<std::string> line;
    std::string failure;
    auto proxy = connection->remoteObjectProxy([&](const platform::Error &error) {
        if (answered.exchange(true))
            return;
        failure = error.localizedDescription();
        done.signal();
    });
    proxy->call(Tolvance::kCheckAvailabilityWithReply, {}, [&](const platform::xpc::Arguments &reply) {
        if (answered.exchange(true))
            return;
        const auto *text = reply.empty() ? nullptr : reply[0].value.asText();
        line = "reply: " + (text ? *text : std::string("(none)"));
        done.signal();
    });
    done.wait();
    connection->invalidate();
    if (!line) {
        std::fprintf(stderr, "tolvance-check: %s cannot be reached: %s\n", Tolvance::kTolvanceServiceName,
                     failure.c_str());
        return kUnavailable;
    }
    std::printf("%s\n", line->c_str());
    return 0;
}
