// The tasking agent's stand-in: checked requests onto the named user's preferences, answers by script.
#include <LogAgents/standin_script.h>
#include <LogAgents/tasking_agent.h>

#include <foundation/preferences.h>
#include <foundation/process.h>

using platform::Value;
using namespace platform::xpc;

namespace logagents {

namespace {

// The domain must read as a plain name: letters, digits, dot, underscore and hyphen, with no
// leading dot. A slash is outside that set, so "../x" fails on both counts, while "com.a" passes.
bool isPlainDomain(const std::string &domain) {
    if (domain.empty() || domain[0] == '.')
        return false;
    for (char c : domain)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

} // namespace

bool applyTaskingRequest(const Value &request) {
    const std::string command = request["Command"].textOr();
    const auto *user = request["User"].asText();
    const auto *domain = request["Domain"].asText();
    const auto *key = request["Preference"].asText();
    // All checks come before the first preference call, so a refused request changes nothing. The
    // user must also have an account on the device.
    if (!user || !domain || !key || key->empty() || !isPlainDomain(*domain) ||
        !platform::process::account(*user))
        return false;
    const auto who = platform::preferences::User::named(*user);
    // SetPref without a Value falls through to the refusal at the end; it is not taken as a
    // deletion.
    if (command == "SetPref" && request.contains("Value"))
        return platform::preferences::setValue(*key, request["Value"], *domain, who).ok();
    // Passing no value is how a key is removed.
    if (command == "DeletePref")
        return platform::preferences::setValue(*key, std::nullopt, *domain, who).ok();
    return false;
}

platform::Result<std::unique_ptr<TaskingAgentServer>> TaskingAgentServer::start(platform::QueueRef queue) {
    std::unique_ptr<TaskingAgentServer> server(new TaskingAgentServer());
    PLATFORM_TRY_ASSIGN(
        server->service_,
        StandinService::start(
            kTaskingAgentService, queue ? queue : platform::Queue::serial(kTaskingAgentService),
            [](StandinService &, const ConnectionRef &client, const Message &request) {
                const auto &peer = client->peer();
                // The entitlement is checked before logging, so a caller without it leaves no line
                // in the request log and gets no reply.
                if (!peer || !peer->hasEntitlement(kTaskingAgentEntitlement)) {
                    client->cancel();
                    return;
                }
                logRequest(kTaskingAgentName, request.value());
                // The script is read anew for each request, so a test can change the answers while
                // the server runs.
                const Value script = readScript(kTaskingAgentName);
                const std::string answer = script["answer"].textOr();
                if (answer == "absent") {
                    client->cancel();
                    return;
                }
                Message reply;
                // For "no-success" the reply goes out without a Success key and the request is not
                // applied.
                if (answer != "no-success") {
                    const auto refuse = script["refuse"].asInt64();
                    // The current request is already in the log here, so the count starts at 1:
                    // with "refuse" at 2, the second logged request sees a size of 2 and is
                    // refused. The short circuit below then keeps it from being applied.
                    const bool refused =
                        refuse && *refuse == static_cast<int64_t>(loggedRequests(kTaskingAgentName).size());
                    reply.setBool("Success", !refused && applyTaskingRequest(request.value()));
                }
                (void)client->reply(request, reply);
            }));
    return server;
}

} // namespace logagents
