// The monitors' sources over the description: readings on a timer, changes from the simulator's
// observers.
#include <hardware/peripherals.h>
#include <hardware/simulator.h>

#include <atomic>
#include <mutex>

namespace hardware {

using platform::Value;

// Ties an observer to an object's lifetime: the owner must keep this for as long as it wants
// changes, since destroying it removes the observer.
Observation::Observation(uint64_t id) : id_(id) { Simulator::shared().opened("observer"); }

Observation::~Observation() {
    Simulator::shared().unobserve(id_);
    Simulator::shared().closed("observer");
}

namespace {

// An empty list stands for a change of the whole description, as Simulator::load sends it, so it
// touches every section.
bool touches(const std::vector<std::string> &sections, const char *name) {
    if (sections.empty())
        return true;
    for (const std::string &s : sections)
        if (s == name)
            return true;
    return false;
}

// The handler gets the section as it is now, on every notice that names it, even if the value is
// the same; callers that want real changes compare for themselves. Only the pointer to the name is
// captured, so it must outlive the observer, as a literal does.
ObservationRef observeSection(const char *name, std::function<void(const Value &)> handler) {
    uint64_t id =
        Simulator::shared().observe([name, handler = std::move(handler)](const std::vector<std::string> &s) {
            if (touches(s, name))
                handler(section(name));
        });
    return std::make_unique<Observation>(id);
}

} // namespace

// One run of updates. Each start makes a new one, so a block left from an earlier run can't pass
// for the current run. The flag is atomic because the blocks read it on the queue while
// stopUpdates sets it elsewhere.
struct Accelerometer::Updates {
    std::atomic<bool> stopped{false};
    platform::Duration interval{};
    platform::QueueRef queue;
    Handler handler;
};

bool Accelerometer::isAvailable() { return section("motion")["available"].asBool().value_or(false); }

Accelerometer::~Accelerometer() { stopUpdates(); }

namespace {

void scheduleNext(const std::shared_ptr<Accelerometer::Updates> &updates);

} // namespace

void Accelerometer::startUpdates(platform::Duration interval, platform::QueueRef queue, Handler handler) {
    stopUpdates();
    updates_ = std::make_shared<Updates>();
    // Zero or a negative interval would make the chain of blocks run without pause, so it becomes
    // 10 ms.
    updates_->interval = interval > platform::Duration::zero() ? interval : std::chrono::milliseconds(10);
    updates_->queue = std::move(queue);
    updates_->handler = std::move(handler);
    Simulator::shared().opened("motion.updates");
    scheduleNext(updates_);
}

// The exchange lets only the first stop of a run lower the open count, and without a run nothing
// happens, so the destructor may call this at any time.
void Accelerometer::stopUpdates() {
    if (updates_ && !updates_->stopped.exchange(true))
        Simulator::shared().closed("motion.updates");
    updates_.reset();
}

namespace {

// Each block queues the next after its handler returns, so readings don't overlap and the real
// period is the interval plus the handler's time. The first reading comes one interval after the
// start.
void scheduleNext(const std::shared_ptr<Accelerometer::Updates> &updates) {
    std::weak_ptr<Accelerometer::Updates> weak = updates;
    updates->queue->asyncAfter(updates->interval, [weak] {
        auto u = weak.lock();
        if (!u || u->stopped)
            return;
        // A planned fault delivers an error in place of a reading, and the run goes on.
        if (Simulator::shared().shouldFail("motion.update")) {
            u->handler(std::nullopt,
                       platform::Error::make("VKRMotionErrorDomain", 1, "accelerometer update failed"));
        } else {
            Value reading = section("motion")["reading"];
            std::array<double, 3> xyz{reading.at(0).asDouble().value_or(0),
                                      reading.at(1).asDouble().value_or(0),
                                      reading.at(2).asDouble().value_or(0)};
            u->handler(xyz, std::nullopt);
        }
        // Asked again because the handler may have stopped the updates itself.
        if (!u->stopped)
            scheduleNext(u);
    });
}

} // namespace

// A planned fault gives an empty list, the same as no accessories.
std::vector<std::string> connectedAccessoryModelNumbers() {
    std::vector<std::string> models;
    if (Simulator::shared().shouldFail("accessories.list"))
        return models;
    Value list = section("accessories");
    if (const Value::Array *items = list.asArray()) {
        for (const Value &item : *items)
            models.push_back(item["modelNumber"].textOr());
    }
    return models;
}

// Only the number of accessories is compared: going from 1 to 3 calls the handler once with true,
// and swapping one for another calls nothing.
ObservationRef observeAccessories(std::function<void(bool connected)> handler) {
    auto count = std::make_shared<std::atomic<size_t>>(section("accessories").size());
    return observeSection("accessories", [count, handler = std::move(handler)](const Value &list) {
        size_t now = list.size(), before = count->exchange(now);
        if (now > before)
            handler(true);
        else if (now < before)
            handler(false);
    });
}

std::vector<std::string> audioRouteOutputs() {
    std::vector<std::string> outputs;
    if (Simulator::shared().shouldFail("audio.route"))
        return outputs;
    Value audio = section("audio");
    if (const Value::Array *items = audio["outputs"].asArray()) {
        for (const Value &item : *items)
            outputs.push_back(item.textOr());
    }
    return outputs;
}

// Notices for "audio" also come when only the mute state or the interruption changes, so the last
// outputs are kept and compared.
ObservationRef observeAudioRoute(std::function<void()> handler) {
    auto last = std::make_shared<std::mutex>();
    auto outputs = std::make_shared<Value>(section("audio")["outputs"]);
    return observeSection("audio", [last, outputs, handler = std::move(handler)](const Value &audio) {
        {
            // The lock covers only the comparison and the update. The handler runs after it, so it
            // may change the audio section and cause another notice without a deadlock.
            std::lock_guard lock(*last);
            if (audio["outputs"] == *outputs)
                return;
            *outputs = audio["outputs"];
        }
        handler();
    });
}

// No earlier value is kept, so each notice for "audio" with an integer "interruption" calls the
// handler, even if the type is the same as before.
ObservationRef observeAudioInterruption(std::function<void(int type)> handler) {
    return observeSection("audio", [handler = std::move(handler)](const Value &audio) {
        if (auto type = audio["interruption"].asInt64())
            handler(static_cast<int>(*type));
    });
}

ObservationRef observeFullMute(std::function<void(bool muted)> handler) {
    // -1 equals neither state, so the first notice that has "muted" is always passed on. After
    // that true, true, false gives two calls, true and false.
    auto muted = std::make_shared<std::atomic<int>>(-1);
    return observeSection("audio", [muted, handler = std::move(handler)](const Value &audio) {
        auto now = audio["muted"].asBool();
        if (!now)
            return;
        if (muted->exchange(*now ? 1 : 0) != (*now ? 1 : 0))
            handler(*now);
    });
}

// Each notice passes on the whole list in its order, so a press and its release can be described
// as two items.
ObservationRef observeButtons(std::function<void(const ButtonEvent &)> handler) {
    return observeSection("buttons", [handler = std::move(handler)](const Value &list) {
        if (const Value::Array *items = list.asArray()) {
            for (const Value &item : *items)
                handler(ButtonEvent{static_cast<int>(item["usagePage"].asInt64().value_or(0)),
                                    static_cast<int>(item["usage"].asInt64().value_or(0)),
                                    item["down"].asBool().value_or(false)});
        }
    });
}

} // namespace hardware
