// FLMessageLogger: the one-line descriptions the connection's log lines name messages by: the type
// name, and for three navigation messages their route, step and feedback values.
#pragma once

#include <cstdint>
#include <string>

namespace fl {

class FLMessage;

std::string feedbackTypeName(int64_t feedbackType);

struct FLMessageLogger {
    static std::string shortDebugDescriptionForMessage(const FLMessage &message);
    static std::string descriptionForUpdateNavRouteDetailsMessage(const FLMessage &message);
    static std::string descriptionForUpdateNavRouteStatusMessage(const FLMessage &message);
    static std::string descriptionForSetWantsAllNavStatusUpdatesMessage(const FLMessage &message);
};

} // namespace fl
