// The HID event system: a client matched to services by primary usage page and usage, the services
// with their properties, and the events of the matched services delivered on the run loop the client
// is scheduled with. A service generates events at its "ReportInterval" (microseconds, as set on it;
// none until set) on the platform clock, as its description says.
//
// Description, section "hid": {"services": [{"PrimaryUsagePage": n, "PrimaryUsage": n,
// "properties": {...}, "events": {"type": t, "values": [float...] (fields type × 65536 + index),
// "integers": {"<index>": n}, "count": n (none: endless), "silent": bool}}]}. An event of another
// type than the service's usual one can be described ("type").
//
// Calls the simulator can fail: "hid.createClient". Handles counted: "hid.client".
#pragma once

#include <foundation/value.h>

#include <dispatch/run_loop.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hardware::hid {

inline constexpr uint32_t fieldBase(uint32_t eventType) { return eventType << 16; }

struct Event {
    uint32_t type = 0;
    uint64_t timestamp = 0; // host time units (24 MHz ticks)
    std::map<uint32_t, double> floatFields;
    std::map<uint32_t, int64_t> integerFields;
    double floatValue(uint32_t field) const;
    int64_t integerValue(uint32_t field) const;
};

class Service {
public:
    explicit Service(size_t index, platform::Value::Dictionary properties);
    std::optional<platform::Value> property(const std::string &key) const;
    bool setProperty(const std::string &key, platform::Value value);
    size_t index() const { return index_; }

private:
    size_t index_;
    mutable std::mutex mutex_;
    platform::Value::Dictionary properties_;
};
using ServiceRef = std::shared_ptr<Service>;

using EventCallback = std::function<void(void *target, void *refcon, const Event &event)>;

class EventSystemClient {
public:
    // None when the simulator fails "hid.createClient".
    static std::shared_ptr<EventSystemClient> create();
    ~EventSystemClient();

    void setMatching(const platform::Value::Dictionary &matching);
    // The services matching, in the description's order.
    std::vector<ServiceRef> copyServices();
    void scheduleWithRunLoop(platform::RunLoop &loop, const std::string &mode);
    void unscheduleFromRunLoop();
    void registerEventCallback(EventCallback callback, void *target, void *refcon);
    void unregisterEventCallback();

    struct State;

private:
    EventSystemClient();
    std::shared_ptr<State> state_;
};

} // namespace hardware::hid
