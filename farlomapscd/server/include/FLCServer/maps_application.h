// The phone's maps application as the companion reaches it: its messaging centre "com.corvane.Maps.IPC"
// (a blocking request by message name), a background launch, the process assertion that keeps it
// running, and the maps-app connections of the XPC endpoint "com.corvane.farlomaps.xpc.Maps".
#pragma once

#include <foundation/value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace flc {

inline constexpr const char *kMapsMessagingCentre = "com.corvane.Maps.IPC";
inline constexpr const char *kMapsAssertionName = "com.corvane.Maps.launchFromPellit";

struct MapsApplication {
    // Whether a running process serves the centre (never launches one).
    std::function<bool()> centreServerExists;
    // The centre's reply to `name`, or none when none came within 10 s.
    std::function<std::optional<platform::Value>(const std::string &name, const platform::Value &userInfo)>
        send;
    // Launches the application in the background: 0, or an error number.
    std::function<int()> launchInBackground;
    std::function<std::string(int)> launchErrorText;
    // Takes the process assertion; `handler` runs later, on the service's queue, with whether it was
    // granted. Answers what ends it.
    std::function<std::function<void()>(std::function<void(bool granted)> handler)> takeAssertion;

    // The platform's: Helmkit's centre, Gantrey's launch, Durnip's assertion.
    static MapsApplication platformDefault();
};

// One maps-app connection, as the server broadcasts to it (the remote proxy of FLMapsAppXPCInterface).
class FLMapsAppPeer {
public:
    virtual ~FLMapsAppPeer() = default;
    virtual void startDirectionsToPreviewRoute(std::function<void()> completion) = 0;
    virtual void clearPreviewRoute(std::function<void()> completion) = 0;
    virtual void stopDirections() = 0;
    virtual void updateDroppedPin(const platform::Value &pin) = 0;
    virtual void updateHistoryItem(const platform::Value &item) = 0;
};

} // namespace flc
