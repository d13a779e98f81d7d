/*
 * Passes diagnostics requests to whichever service is currently set, and looks up and formats what
 * comes back. The service pointer is the only shared state and is guarded by a mutex; the lookups
 * and the formatter work on their arguments alone.
 */
#include "hooks.h"

#include <mutex>

namespace activity {

namespace {

std::mutex serviceMutex;
std::shared_ptr<Service> scripted;

} // namespace

namespace hooks {
void setService(std::shared_ptr<Service> service) {
    std::lock_guard lock(serviceMutex);
    scripted = std::move(service);
}
} // namespace hooks

bool requestDiagnostics(pid_t pid, uint32_t options, Completion completion) {
    std::shared_ptr<Service> service;
    {
        // Only the pointer is copied under the lock. The copy keeps the service alive if it is
        // replaced meanwhile, and the call runs unlocked, so a service may call setService itself.
        std::lock_guard lock(serviceMutex);
        service = scripted;
    }
    return service && service->requestDiagnostics(pid, options, std::move(completion));
}

uint64_t activityForThread(const ProcessDiagnostics &process, uint64_t threadId) {
    auto found = process.runningActivity.find(threadId);
    return found == process.runningActivity.end() ? 0 : found->second;
}

std::vector<TraceMessage> messagesOf(const Activity &activity, uint64_t threadId) {
    auto found = activity.messagesByThread.find(threadId);
    return found == activity.messagesByThread.end() ? std::vector<TraceMessage>{} : found->second;
}

std::optional<std::string> formatMessage(const TraceMessage &message) {
    if (!message.format)
        return std::nullopt;
    const std::string &format = *message.format;
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" at the very end, or before another character as in "%d", is copied as it stands
        // and takes no argument.
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[i + 1];
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (c == '@' || c == 's') {
                // Too few arguments give "(null)": "%@ %s" with just "one" becomes "one (null)".
                out += next < message.arguments.size() ? message.arguments[next] : std::string("(null)");
                ++next;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace activity
