// The simulated device's description, faults, call log and handle counts.
#include <hardware/simulator.h>

#include <dispatch/queue.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <registry/sources.h>

namespace hardware {

using platform::Value;

Simulator &Simulator::shared() {
    static Simulator *simulator = new Simulator;
    return *simulator;
}

// Builds the description from the loaded one or else the file, then lays the overrides on top. No
// timer drives the script: a step due at 2 s takes effect at the first read after that, so with
// reads at 1.5 s and 3.2 s it runs at 3.2 s.
Value Simulator::current() {
    std::vector<std::string> stepped;
    Value result;
    {
        std::lock_guard lock(mutex_);
        if (!loaded_) {
            // The file is looked at only while no description is loaded, and is read again only
            // when its signature differs.
            uint64_t signature = registry::fileSignature(kDevicePath);
            if (signature != fileSignature_) {
                fileSignature_ = signature;
                // Emptied first, so a file that is gone or can't be parsed leaves an empty
                // description and not the former one.
                fileDescription_ = Value::dictionary();
                if (auto bytes = platform::files::readFile(kDevicePath)) {
                    if (auto value = platform::plist::readValue(*bytes); value && value->isDictionary())
                        fileDescription_ = std::move(value.value());
                }
                // A changed file starts its script over, timed from this read.
                stepsApplied_.clear();
                firstRead_.reset();
                ++generation_;
            }
        }
        result = loaded_ ? *loaded_ : fileDescription_;
        if (!result.isDictionary())
            result = Value::dictionary();
        if (!firstRead_)
            firstRead_ = platform::Clock::monotonic();
        // Steps of the description's own script whose time has come, in order.
        if (const Value *script = result.find("script"); script && script->asArray()) {
            stepsApplied_.resize(script->size(), false);
            auto elapsed = platform::toSeconds(platform::Clock::monotonic() - *firstRead_);
            for (size_t i = 0; i < script->size(); ++i) {
                const Value &step = script->at(i);
                // Steps due in the same read run in array order whatever their times, so the later
                // entry wins when two set one section.
                if (stepsApplied_[i] || step["at"].asDouble().value_or(0) > elapsed)
                    continue;
                stepsApplied_[i] = true;
                // Whoever caches by generation, as the HID services do, has to see the step as a
                // change.
                ++generation_;
                if (const Value::Dictionary *sets = step["set"].asDictionary()) {
                    for (const auto &[name, value] : *sets) {
                        overrides_[name] = value;
                        stepped.push_back(name);
                    }
                }
            }
        }
        // An override replaces its whole top-level section; nothing is merged into what the file
        // or the loaded description had there.
        for (const auto &[name, value] : overrides_)
            result.set(name, value);
    }
    // Observers read sections and so come back into this method, which would deadlock with the
    // mutex held. The steps are already marked as applied, so the nested call doesn't run them
    // twice.
    if (!stepped.empty())
        notify(stepped);
    return result;
}

uint64_t Simulator::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

// Hides the device file until reset, drops earlier overrides and restarts the script clock at the
// next read. The empty list tells observers that any section may have changed.
void Simulator::load(Value description) {
    {
        std::lock_guard lock(mutex_);
        loaded_ = std::move(description);
        overrides_.clear();
        stepsApplied_.clear();
        firstRead_.reset();
        ++generation_;
    }
    notify({});
}

void Simulator::set(const std::string &name, Value value) {
    {
        std::lock_guard lock(mutex_);
        overrides_[name] = std::move(value);
        ++generation_;
    }
    notify({name});
}

// The epoch is noted now and compared when the delay ends, so a step left over from before a reset
// does nothing. It runs outside the lock and may call set or load.
void Simulator::at(platform::Duration after, std::function<void()> step) {
    uint64_t epoch;
    {
        std::lock_guard lock(mutex_);
        epoch = epoch_;
    }
    platform::Queue::global()->asyncAfter(after, [this, epoch, step = std::move(step)] {
        {
            std::lock_guard lock(mutex_);
            if (epoch != epoch_)
                return;
        }
        step();
    });
}

// Lets "after" calls pass and then fails "times" of them; a negative "times" fails without end. A
// second plan for the same call replaces the first.
void Simulator::fail(const std::string &call, int times, int after) {
    std::lock_guard lock(mutex_);
    faults_[call] = Fault{times, after};
}

// Logs the call whether or not a fault is planned, which is what calls and callCount report. With
// times 2 and after 1, the first call passes, the second and third fail, and the fourth passes
// again because times has reached 0.
bool Simulator::shouldFail(std::string_view call) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
    auto it = faults_.find(call);
    if (it == faults_.end())
        return false;
    Fault &fault = it->second;
    if (fault.after > 0) {
        --fault.after;
        return false;
    }
    if (fault.times == 0)
        return false;
    if (fault.times > 0)
        --fault.times;
    return true;
}

std::vector<std::string> Simulator::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Names must match in full, so calls logged with arguments, such as those from setProperty, are
// found only by their whole text.
size_t Simulator::callCount(std::string_view call) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const std::string &c : calls_)
        n += c == call;
    return n;
}

void Simulator::opened(std::string_view kind) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(kind);
    if (it == open_.end())
        open_.emplace(std::string(kind), 1);
    else
        ++it->second;
}

void Simulator::closed(std::string_view kind) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(kind);
    // Stops at zero, so an object destroyed after a reset has cleared the counts doesn't wrap the
    // unsigned count.
    if (it != open_.end() && it->second > 0)
        --it->second;
}

size_t Simulator::openHandles(std::string_view kind) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(kind);
    return it == open_.end() ? 0 : it->second;
}

size_t Simulator::openHandles() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto &[kind, count] : open_)
        n += count;
    return n;
}

// The observer isn't told of the present state; its first call comes with the next change. The id
// is what unobserve needs.
uint64_t Simulator::observe(std::function<void(const std::vector<std::string> &)> observer) {
    std::lock_guard lock(mutex_);
    uint64_t id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void Simulator::unobserve(uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

// Works on a copy taken under the lock, so observers may read the description or add and remove
// observers. One removed meanwhile can still be called from that copy.
void Simulator::notify(const std::vector<std::string> &sections) {
    std::vector<std::function<void(const std::vector<std::string> &)>> list;
    {
        std::lock_guard lock(mutex_);
        for (const auto &[id, observer] : observers_)
            list.push_back(observer);
    }
    for (const auto &observer : list)
        observer(sections);
}

// The generation goes up instead of back to 0, so that cached copies are seen as stale.
// nextObserver_ is left alone too: with ids not reused, an Observation destroyed after the reset
// can't remove a newer observer. Observers are dropped without a last notice.
void Simulator::reset() {
    std::lock_guard lock(mutex_);
    loaded_.reset();
    fileDescription_ = Value::dictionary();
    fileSignature_ = 0;
    firstRead_.reset();
    overrides_.clear();
    stepsApplied_.clear();
    faults_.clear();
    calls_.clear();
    open_.clear();
    observers_.clear();
    ++generation_;
    ++epoch_;
}

Value description() { return Simulator::shared().current(); }

// A missing section gives an empty Value, so callers can index it and use their defaults. Each
// call goes through current() and can therefore run due steps and observers before it returns.
Value section(std::string_view name) {
    Value all = description();
    const Value *found = all.find(name);
    return found ? *found : Value();
}

uint64_t descriptionGeneration() {
    (void)Simulator::shared().current(); // reads the file again when it changed, runs due steps
    return Simulator::shared().generation();
}

} // namespace hardware
