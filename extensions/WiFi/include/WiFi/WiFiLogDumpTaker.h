// The two service requests of the Wi-Fi extension: a full log dump from the Wi-Fi log dumper and a
// driver capture from the driver-capture daemon. One taker serves one request; its replies and
// events come on its own serial queue.
//
// Invariants: each request's completion runs once, with 0 (success), 1 (the service could not be
// reached or answered with an error) or 2 (it refused: an "rc" that does not begin with "rc.ok", or
// none). The taker lives until its last reply has been handled, also after its caller stopped waiting.
#pragma once

#include <dispatch/queue.h>
#include <xpc/connection.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char *kWiFiLogDumperService = "com.corvane.wifi.logdumperd";
inline constexpr const char *kWiFiDriverCaptureService = "com.corvane.snapwelld";
inline constexpr const char *kWiFiDumpLogPath = "/Library/Logs/Faultledger/WiFi/";
inline constexpr size_t kCCConfigBufferSize = 4096;

class WiFiLogDumpTaker : public std::enable_shared_from_this<WiFiLogDumpTaker> {
public:
    static std::shared_ptr<WiFiLogDumpTaker> make() { return std::make_shared<WiFiLogDumpTaker>(); }

    platform::xpc::ConnectionRef XPCConnection(const char *serviceName);
    void handleConnection(const platform::xpc::Event &event);
    void takeFullLogDump(std::function<void(int64_t)> completion);
    void takeCCLogDump(std::function<void(int64_t)> completion);
    // Ends the current request's connection (its pending reply then comes as an error).
    void cancel();

    // The driver-capture configuration text, or none when it would not fit the buffer.
    static std::optional<std::string> CCConfigText();

    bool connected = true;
    platform::QueueRef event_queue;
    platform::xpc::ConnectionRef xpc_connection;
    int64_t expectingResults = 0;
    int64_t rv = 0;
};
