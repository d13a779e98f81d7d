// The maps framework's location manager: made for the application whose location authorization it
// uses, it answers single location updates, each with the first location or failure the platform
// reports once it started.
//
// Invariants: an update's handler runs at most once, on the main queue; the update stops the
// platform manager it made as soon as it answered, and holds itself until then.
#pragma once

#include <location/location.h>

#include <foundation/error.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace maps {

class SingleLocationUpdate {
public:
    using Handler = std::function<void(std::optional<location::Location>, std::optional<platform::Error>)>;
    virtual ~SingleLocationUpdate() = default;
    virtual void start() = 0;
    // Ends the update without an answer.
    virtual void cancel() = 0;
};

class MapsLocationManager {
public:
    static std::shared_ptr<MapsLocationManager> initWithEffectiveBundleIdentifier(std::string identifier);
    const std::string &effectiveBundleIdentifier() const { return effectiveBundleIdentifier_; }
    std::shared_ptr<SingleLocationUpdate>
    singleLocationUpdateWithHandler(SingleLocationUpdate::Handler handler);

    explicit MapsLocationManager(std::string identifier)
        : effectiveBundleIdentifier_(std::move(identifier)) {}

private:
    const std::string effectiveBundleIdentifier_;
};

} // namespace maps
