// What the connection's source files share: the records of sent payloads, the service delegate,
// the log category, the clock and the reading of send options.
#pragma once

#include <FLConnection/device_connection.h>

#include <Skorvath/log.h>
#include <dispatch/source.h>
#include <foundation/clock.h>
#include <xpc/service.h>

namespace fl {

inline constexpr const char *kConnectionCategory = "DeviceConnection";

// A debug line of message contents; the contents are described only when the line is kept.
template <typename... Described> void logContents(std::string_view format, const Described &...objects) {
    if (SKVLogEnabled(kConnectionCategory, platform::log::Level::Debug))
        SKVLogText(kConnectionCategory, platform::log::Level::Debug,
                   platform::format(format, objects.description()...));
}

inline double connectionNow() { return platform::Clock::now().secondsSinceReferenceDate; }

// One payload handed to the transport: for a reply, its request's type and sent time.
struct FLDeviceConnection::Metadata {
    int32_t type = 0;
    double timestamp = 0;
    uint32_t payloadSize = 0;
    std::shared_ptr<platform::TimerSource> timeoutTimer; // guarded by the reply tables' lock
    platform::xpc::Transaction transaction;
};

class FLDeviceConnection::Delegate : public tellis::TellisServiceDelegate {
public:
    explicit Delegate(std::weak_ptr<FLDeviceConnection> connection) : connection_(std::move(connection)) {}
    void incomingData(tellis::TellisService &, const tellis::TellisAccount &, const platform::Data &data,
                      const std::string &fromID, const tellis::TellisMessageContext &context) override;
    void devicesChanged(tellis::TellisService &, const std::vector<tellis::TellisDevice> &) override;
    void nearbyDevicesChanged(tellis::TellisService &, const std::vector<tellis::TellisDevice> &) override;

private:
    std::weak_ptr<FLDeviceConnection> connection_;
};

// Only the send results, on the results queue.
class FLDeviceConnection::ResultsDelegate : public tellis::TellisServiceDelegate {
public:
    explicit ResultsDelegate(std::weak_ptr<FLDeviceConnection> connection)
        : connection_(std::move(connection)) {}
    void didSendWithSuccess(tellis::TellisService &, const tellis::TellisAccount &,
                            const std::string &identifier, bool success,
                            const std::optional<platform::Error> &error) override;

private:
    std::weak_ptr<FLDeviceConnection> connection_;
};

// Send results kept for sends not yet recorded: results of untracked sends may sit here too, so
// the oldest go beyond this many.
inline constexpr size_t kEarlyResultsKept = 256;

// The option's boolean, or none when the key is absent or not a boolean.
std::optional<bool> optionBool(const std::optional<SendOptions> &options, const char *key);
// The transport's options for a send (`peerResponseIdentifier`: the request a reply answers).
platform::Value transportOptions(const std::optional<SendOptions> &options, bool expectsPeerResponse,
                                 const std::string *peerResponseIdentifier);
int transportPriority(const std::optional<SendOptions> &options);
// ", options: %@" for given options, ", enqueued time: %f" for time spent waiting; else nothing.
std::string optionsPart(const std::optional<SendOptions> &options);
std::string enqueuedPart(double timeSpentEnqueued);

} // namespace fl
