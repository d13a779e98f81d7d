// The power-log module: the platform's power-log service, loaded by Tallyhold at the first query and
// called through its one entry point.
#include <Tallyhold/power_log.h>
#include <Tallyhold/power_log_service.h>

#include <foundation/logger.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace {

// An object of the module, not a leaked allocation: the module is unloaded when its host forgets it,
// and its statics go with it.
const platform::Logger &logger() {
    static const platform::Logger shared("Tallyhold", "powerlog");
    return shared;
}

bool batteryQueryForCapacity(platform::Value *answer) {
    auto capacity = Tallyhold::powerlog::service::batteryCapacity();
    if (!capacity) {
        logger().error(std::string("BatteryQueryForCapacity: ") + capacity.error().description());
        return false;
    }
    if (!*capacity)
        return false;
    *answer = platform::Value(std::move(**capacity));
    return true;
}

bool safeLogFile(const platform::Value *parameters, platform::Value *answer) {
    const platform::Value *path = parameters ? parameters->find(Tallyhold::powerlog::kPathKey) : nullptr;
    if (path == nullptr || path->asText() == nullptr) {
        logger().error("SafeLogFile: the parameters name no path");
        return false;
    }
    platform::Status written = Tallyhold::powerlog::service::writeSafeLogFile(*path->asText());
    if (!written) {
        logger().error("SafeLogFile \"" + *path->asText() + "\": " + written.error().description());
        return false;
    }
    *answer = platform::Value::dictionary({{Tallyhold::powerlog::kPathKey, *path}});
    return true;
}

} // namespace

extern "C" bool TallyholdPowerLogQuery(int32_t category, const char *name, const platform::Value *parameters,
                                       platform::Value *answer) {
    if (name == nullptr || answer == nullptr)
        return false;
    const std::string_view query(name);
    if (category == Tallyhold::powerlog::kPowerLogQueryCategory) {
        if (query == Tallyhold::powerlog::kBatteryQueryForCapacity)
            return batteryQueryForCapacity(answer);
        if (query == Tallyhold::powerlog::kSafeLogFile)
            return safeLogFile(parameters, answer);
    }
    logger().error("power-log query " + std::string(query) + " of category " + std::to_string(category) +
                   " is not one this module answers");
    return false;
}

static_assert(std::is_same_v<decltype(&TallyholdPowerLogQuery), Tallyhold::powerlog::QueryEntry>);
