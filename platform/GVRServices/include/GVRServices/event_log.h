// The messaging service's event log and attachment metrics as the delivery framework records them
// (each also a system-log line), and the link the device uses: quality of the cellular and Wi-Fi
// links and which interface is active, read from the settings of "com.corvane.gvrservices"
// ("CellLinkQuality", "WiFiLinkQuality", "WiFiActive"; tests and the demo write them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gvr {

struct GVREvent {
    int64_t category = 0; // 3 uploads, 2 downloads
    int64_t code = 0;
};

struct GVRAttachmentMetric {
    bool upload = true;
    int64_t result = 0; // 0 finished, 1 registration refused, 2 upload token failed, 3 download token failed
    int64_t errorCode = 0;
    std::optional<double> elapsed;
    int64_t linkQuality = 0;
    int64_t interfaceKind = 1; // 2 Wi-Fi, 1 cellular
    uint64_t fileSize = 0;
};

class GVREventLog {
public:
    static void logEvent(int64_t category, int64_t code);
    static void recordMetric(const GVRAttachmentMetric &metric);
    // What this process recorded, oldest first.
    static std::vector<GVREvent> events();
    static std::vector<GVRAttachmentMetric> metrics();
    static void clear();
};

class GVRLinkQuality {
public:
    static int64_t cellular();
    static int64_t wifi();
    static bool wifiActive();
    // Wi-Fi's quality when Wi-Fi is active and reachable, else cellular's; and the interface kind.
    static int64_t activeQuality();
    static int64_t activeInterfaceKind();
};

} // namespace gvr
