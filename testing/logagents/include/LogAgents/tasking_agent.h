// OTATaskingAgent: the stand-in of the platform's tasking agent "com.corvane.OTATaskingAgent".
// {"Command": "SetPref" | "DeletePref", "User", "Domain", "Preference"[, "Value"]} sets or removes
// the preference in that user's domain and answers {"Success": true}.
//
// Only a caller holding "com.corvane.OTATaskingAgent.client" is served (others are cancelled at
// its first request, unanswered); a "User" must be an account of the root's "/etc/passwd" and a "Domain" of
// [A-Za-z0-9._-] that does not start with "."; anything else is answered {"Success": false}.
//
// Its script "OTATaskingAgent" (LogAgents/standin_script.h): {"refuse": n} answers the n-th request
// (counting every request logged) {"Success": false} without changing anything; {"answer":
// "absent"} closes the connection unanswered (as an agent that is not there); "no-success" answers
// {}. Every request is logged.
#pragma once

#include <LogAgents/standin_service.h>

#include <dispatch/queue.h>
#include <foundation/result.h>
#include <foundation/value.h>

#include <memory>
#include <string>

namespace logagents {

inline constexpr const char *kTaskingAgentName = "OTATaskingAgent";
inline constexpr const char *kTaskingAgentService = "com.corvane.OTATaskingAgent";
inline constexpr const char *kTaskingAgentEntitlement = "com.corvane.OTATaskingAgent.client";

// Applies one request to the preferences; false for a bad command, user or domain.
bool applyTaskingRequest(const platform::Value &request);

class TaskingAgentServer {
public:
    static platform::Result<std::unique_ptr<TaskingAgentServer>> start(platform::QueueRef queue = nullptr);

private:
    TaskingAgentServer() = default;
    std::unique_ptr<StandinService> service_;
};

} // namespace logagents
