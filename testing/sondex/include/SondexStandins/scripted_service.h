// The Wi-Fi log dumper ("com.corvane.wifi.logdumperd", script "wifi-logdumperd") and the
// driver-capture daemon ("com.corvane.snapwelld", script "snapwelld") as stand-ins: each request is
// logged, the script's files are written, then the script's reply is given:
//   {"reply": "rc.ok", "files": {"<device path>": "<contents>"}}
// where "reply" is the "rc" text to answer (default "rc.ok"), "none" (a reply without "rc"),
// "close" (the connection closed without a reply) or "never" (no reply, the connection kept).
#pragma once

#include <LogAgents/standin_service.h>

#include <dispatch/queue.h>
#include <foundation/result.h>

#include <memory>
#include <string>
#include <vector>

namespace sondex_standins {

inline constexpr const char *kDumperService = "com.corvane.wifi.logdumperd";
inline constexpr const char *kDumperScript = "wifi-logdumperd";
inline constexpr const char *kCaptureService = "com.corvane.snapwelld";
inline constexpr const char *kCaptureScript = "snapwelld";

class ScriptedService {
public:
    static platform::Result<std::unique_ptr<ScriptedService>>
    start(const std::string &service, const std::string &script, platform::QueueRef queue = nullptr);

private:
    ScriptedService() = default;
    std::unique_ptr<logagents::StandinService> service_;
};

// main() of a stand-in program under xpclaunch.
int runScriptedService(const std::string &service, const std::string &script);

} // namespace sondex_standins
