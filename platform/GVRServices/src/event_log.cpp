/*
 * Records events and metrics in process-wide lists and sends a line for each to the system log.
 * One mutex guards both lists, and readers get copies, so later recording or clearing does not
 * touch what they hold. The link queries keep no state of their own: each is worked out from the
 * settings when asked.
 */
#include <GVRServices/event_log.h>
#include <GVRServices/message_delivery.h>

#include <foundation/log.h>
#include <foundation/preferences.h>

#include <mutex>

namespace gvr {

namespace {

struct Record {
    std::mutex mutex;
    std::vector<GVREvent> events;
    std::vector<GVRAttachmentMetric> metrics;
};

Record &record() {
    static Record r;
    return r;
}

// A missing value, or one that does not read as an integer, gives the fallback.
int64_t setting(const char *key, int64_t fallback) {
    auto value = platform::preferences::copyValue(key, kGVRServicesDomain);
    auto number = value ? platform::preferences::readInteger(*value) : std::nullopt;
    return number.value_or(fallback);
}

} // namespace

void GVREventLog::logEvent(int64_t category, int64_t code) {
    {
        std::lock_guard lock(record().mutex);
        record().events.push_back({category, code});
    }
    // Logged after the lock is released, so a slow log does not hold up other recorders.
    platform::log::toSystemLog(platform::log::Level::Info, "GVRServices",
                               "event category " + std::to_string(category) + " code " +
                                   std::to_string(code));
}

void GVREventLog::recordMetric(const GVRAttachmentMetric &m) {
    {
        std::lock_guard lock(record().mutex);
        record().metrics.push_back(m);
    }
    platform::log::toSystemLog(platform::log::Level::Info, "GVRServices",
                               std::string(m.upload ? "upload" : "download") + " metric result " +
                                   std::to_string(m.result) + " error " + std::to_string(m.errorCode) +
                                   " elapsed " + (m.elapsed ? std::to_string(*m.elapsed) : "unknown") +
                                   " link " + std::to_string(m.linkQuality) + " interface " +
                                   std::to_string(m.interfaceKind) + " size " + std::to_string(m.fileSize));
}

std::vector<GVREvent> GVREventLog::events() {
    std::lock_guard lock(record().mutex);
    return record().events;
}

std::vector<GVRAttachmentMetric> GVREventLog::metrics() {
    std::lock_guard lock(record().mutex);
    return record().metrics;
}

void GVREventLog::clear() {
    std::lock_guard lock(record().mutex);
    record().events.clear();
    record().metrics.clear();
}

int64_t GVRLinkQuality::cellular() { return setting("CellLinkQuality", 0); }
int64_t GVRLinkQuality::wifi() { return setting("WiFiLinkQuality", 0); }
bool GVRLinkQuality::wifiActive() { return setting("WiFiActive", 0) != 0; }
// Active Wi-Fi with quality 0 counts as unreachable: with WiFiActive 1, WiFiLinkQuality 0 and
// CellLinkQuality 3 the answer is 3.
int64_t GVRLinkQuality::activeQuality() { return wifiActive() && wifi() > 0 ? wifi() : cellular(); }
// Must use the same condition as activeQuality, or the quality and the kind would describe
// different links.
int64_t GVRLinkQuality::activeInterfaceKind() { return wifiActive() && wifi() > 0 ? 2 : 1; }

} // namespace gvr
