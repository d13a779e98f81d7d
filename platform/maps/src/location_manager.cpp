/*
 * Turns a platform manager that may report repeatedly into a request answered at most once.
 * start() makes that manager with the update as its delegate; a location, a failure or cancel()
 * then goes through take(), which empties the handler, so whichever comes first wins. The mutex
 * guards handler, manager and self-reference together.
 */
#include <maps/location_manager.h>

#include <location/location_manager.h>

#include <mutex>

namespace maps {

namespace {

class Update final : public SingleLocationUpdate,
                     public location::LocationManagerDelegate,
                     public std::enable_shared_from_this<Update> {
public:
    Update(std::string identifier, Handler handler)
        : identifier_(std::move(identifier)), handler_(std::move(handler)) {}

    void start() override {
        auto manager = location::LocationManager::initWithEffectiveBundleIdentifier(identifier_);
        manager->setDelegate(shared_from_this());
        {
            std::lock_guard lock(mutex_);
            // After an early cancel() the handler is gone, so nothing is kept or started.
            if (!handler_)
                return;
            manager_ = manager;
            // Lets the caller drop its pointer while waiting; take() ends this self-ownership.
            self_ = shared_from_this();
        }
        manager->startUpdatingLocation();
    }
    void cancel() override { (void)take(); }

    void locationManagerDidUpdateLocations(location::LocationManager &,
                                           const std::vector<location::Location> &locations) override {
        // An empty report leaves the handler in place, and the update keeps waiting.
        if (locations.empty())
            return;
        if (auto handler = take())
            handler(locations.front(), std::nullopt);
    }
    void locationManagerDidFailWithError(location::LocationManager &, const platform::Error &error) override {
        if (auto handler = take())
            handler(std::nullopt, error);
    }

private:
    // The handler, once; the platform manager stops and the update lets itself go.
    Handler take() {
        // Declared outside the locked scope, so stopping the manager and releasing what may be the
        // last reference to this update happen after the mutex is unlocked. Callers then use just
        // the returned handler, not members.
        Handler handler;
        std::shared_ptr<location::LocationManager> manager;
        std::shared_ptr<Update> self;
        {
            std::lock_guard lock(mutex_);
            handler = std::exchange(handler_, nullptr);
            manager = std::move(manager_);
            self = std::move(self_);
        }
        if (manager)
            manager->stopUpdatingLocation();
        return handler;
    }

    const std::string identifier_;
    std::mutex mutex_;
    Handler handler_;
    std::shared_ptr<location::LocationManager> manager_;
    std::shared_ptr<Update> self_;
};

} // namespace

std::shared_ptr<MapsLocationManager>
MapsLocationManager::initWithEffectiveBundleIdentifier(std::string identifier) {
    return std::make_shared<MapsLocationManager>(std::move(identifier));
}

std::shared_ptr<SingleLocationUpdate>
MapsLocationManager::singleLocationUpdateWithHandler(SingleLocationUpdate::Handler handler) {
    return std::make_shared<Update>(effectiveBundleIdentifier_, std::move(handler));
}

} // namespace maps
