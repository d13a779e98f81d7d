// What the interference monitors read of the simulated device: the accelerometer, the connected
// accessories, the audio route with its changes and interruptions, the system's full mute and the
// buttons' HID events. Changes come from the description ("script" steps, Simulator::set).
//
// Description: "motion": {"available": bool, "reading": [x, y, z]}; "accessories": [{"modelNumber":
// text}...]; "audio": {"outputs": [port type...], "interruption": 1|0, "muted": bool};
// "buttons": [{"usagePage": n, "usage": n, "down": bool}...] (each new list is pressed in order).
//
// Calls the simulator can fail: "motion.update" (an update with an error), "accessories.list",
// "audio.route" (no outputs). Handles counted: "motion.updates", "observer".
#pragma once

#include <dispatch/queue.h>
#include <foundation/clock.h>
#include <foundation/error.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hardware {

// Ends an observation when destroyed.
class Observation {
public:
    explicit Observation(uint64_t id);
    ~Observation();
    Observation(const Observation &) = delete;
    Observation &operator=(const Observation &) = delete;

private:
    uint64_t id_;
};
using ObservationRef = std::unique_ptr<Observation>;

class Accelerometer {
public:
    using Handler = std::function<void(const std::optional<std::array<double, 3>> &reading,
                                       const std::optional<platform::Error> &error)>;
    static bool isAvailable();
    Accelerometer() = default;
    ~Accelerometer();
    // Readings every `interval` on `queue`, one at a time, until stopUpdates.
    void startUpdates(platform::Duration interval, platform::QueueRef queue, Handler handler);
    void stopUpdates();

    struct Updates;

private:
    std::shared_ptr<Updates> updates_;
};

std::vector<std::string> connectedAccessoryModelNumbers();
// `connected` true for an accessory that came, false for one that went.
ObservationRef observeAccessories(std::function<void(bool connected)> handler);

std::vector<std::string> audioRouteOutputs();
ObservationRef observeAudioRoute(std::function<void()> handler);
ObservationRef observeAudioInterruption(std::function<void(int type)> handler);
ObservationRef observeFullMute(std::function<void(bool muted)> handler);

struct ButtonEvent {
    int usagePage = 0;
    int usage = 0;
    bool down = false;
};
ObservationRef observeButtons(std::function<void(const ButtonEvent &)> handler);

} // namespace hardware
