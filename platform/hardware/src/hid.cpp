// The HID event system over the description's "hid" section: matching by usage, services whose
// properties live as long as the description, and a generator per matched service on the run loop.
#include <hardware/hid.h>
#include <hardware/simulator.h>

#include <foundation/clock.h>

namespace hardware::hid {

using platform::Value;

// Looks only among the float fields, so a field stored as an integer reads as 0.0 here, while
// integerValue does fall back to the other map.
double Event::floatValue(uint32_t field) const {
    auto it = floatFields.find(field);
    return it == floatFields.end() ? 0.0 : it->second;
}

// An integer entry wins. Without one the float field is cut toward zero, so 2.9 reads as 2 and
// -2.9 as -2. A missing field gives 0, which the caller can't tell from a stored 0.
int64_t Event::integerValue(uint32_t field) const {
    auto it = integerFields.find(field);
    if (it != integerFields.end())
        return it->second;
    auto f = floatFields.find(field);
    return f == floatFields.end() ? 0 : static_cast<int64_t>(f->second);
}

Service::Service(size_t index, Value::Dictionary properties)
    : index_(index), properties_(std::move(properties)) {}

// Hands out a copy made under the lock, so it stays valid when setProperty replaces the value on
// another thread.
std::optional<Value> Service::property(const std::string &key) const {
    std::lock_guard lock(mutex_);
    auto it = properties_.find(key);
    return it == properties_.end() ? std::nullopt : std::optional<Value>(it->second);
}

bool Service::setProperty(const std::string &key, Value value) {
    // The value's text has to be taken before the move below empties it. The log entry holds key
    // and value together, so each different value counts as a different call.
    Simulator::shared().shouldFail("hid.setProperty " + key + "=" + value.description());
    std::lock_guard lock(mutex_);
    properties_[key] = std::move(value);
    return true;
}

namespace {

// The services of the description, made again when it changes (properties set on them last as long).
struct Services {
    std::mutex mutex;
    uint64_t generation = 0;
    std::vector<ServiceRef> list;
    std::vector<Value> events;
};

// Made on first use and never deleted, so code that still runs during static destruction can reach
// it.
Services &services() {
    static Services *s = new Services;
    return *s;
}

// Gives copies of both vectors, but the services in them are shared: a property set through one
// caller's reference is seen by the others until the generation changes and the list is built
// again.
std::pair<std::vector<ServiceRef>, std::vector<Value>> currentServices() {
    uint64_t generation = descriptionGeneration();
    Services &s = services();
    std::lock_guard lock(s.mutex);
    if (s.generation != generation) {
        s.generation = generation;
        s.list.clear();
        s.events.clear();
        Value hid = section("hid");
        if (const Value::Array *list = hid["services"].asArray()) {
            for (size_t i = 0; i < list->size(); ++i) {
                const Value &item = (*list)[i];
                Value::Dictionary props = item["properties"].asDictionary()
                                              ? *item["properties"].asDictionary()
                                              : Value::Dictionary{};
                // The usage numbers beside "properties" overwrite those within it, and a missing
                // one becomes 0. A service without a page is therefore matched by a client asking
                // for page 0 or for no page.
                props["PrimaryUsagePage"] = Value(item["PrimaryUsagePage"].asInt64().value_or(0));
                props["PrimaryUsage"] = Value(item["PrimaryUsage"].asInt64().value_or(0));
                // Each item adds one entry to both vectors, whatever it lacks, so list[i] and
                // events[i] belong together and Service::index() finds the event spec.
                s.list.push_back(std::make_shared<Service>(i, std::move(props)));
                s.events.push_back(item["events"]);
            }
        }
    }
    return {s.list, s.events};
}

// Values are placed by position: [0.5, 1.5] fills fieldBase(type) + 0 and + 1. Integers are placed
// by their key, so "3" fills fieldBase(type) + 3; keys must be decimal text, since std::stoul
// throws on others. Timestamps are taken here, when the event is made.
Event makeEvent(const Value &spec) {
    Event event;
    event.type = static_cast<uint32_t>(spec["type"].asInt64().value_or(0));
    event.timestamp = platform::Clock::absoluteTime();
    if (const Value::Array *values = spec["values"].asArray()) {
        for (size_t i = 0; i < values->size(); ++i)
            event.floatFields[fieldBase(event.type) + static_cast<uint32_t>(i)] =
                (*values)[i].asDouble().value_or(0);
    }
    if (const Value::Dictionary *integers = spec["integers"].asDictionary()) {
        for (const auto &[index, value] : *integers)
            event.integerFields[fieldBase(event.type) + static_cast<uint32_t>(std::stoul(index))] =
                value.asInt64().value_or(0);
    }
    return event;
}

} // namespace

// Owned by the client, while the timer blocks hold it weakly, so they fall silent once the client
// is gone. The mutex guards the fields. The loop, target and refcon are plain pointers that the
// caller must keep valid while events can arrive.
struct EventSystemClient::State {
    std::mutex mutex;
    // A negative number means no filter on that usage.
    int64_t usagePage = -1, usage = -1;
    platform::RunLoop *loop = nullptr;
    std::string mode;
    EventCallback callback;
    void *target = nullptr;
    void *refcon = nullptr;
    std::vector<platform::RunLoopTimer> timers;
};

EventSystemClient::EventSystemClient() : state_(std::make_shared<State>()) {
    Simulator::shared().opened("hid.client");
}

EventSystemClient::~EventSystemClient() {
    unregisterEventCallback();
    Simulator::shared().closed("hid.client");
}

// A planned fault returns null before the constructor runs, so a failed create leaves the
// "hid.client" count as it was.
std::shared_ptr<EventSystemClient> EventSystemClient::create() {
    if (Simulator::shared().shouldFail("hid.createClient"))
        return nullptr;
    return std::shared_ptr<EventSystemClient>(new EventSystemClient);
}

// Replaces the whole filter: a key that is absent or not an integer goes back to -1. Timers
// already running stay with the services matched at registration.
void EventSystemClient::setMatching(const Value::Dictionary &matching) {
    std::lock_guard lock(state_->mutex);
    auto page = matching.find("PrimaryUsagePage");
    auto usage = matching.find("PrimaryUsage");
    state_->usagePage = page == matching.end() ? -1 : page->second.asInt64().value_or(-1);
    state_->usage = usage == matching.end() ? -1 : usage->second.asInt64().value_or(-1);
}

std::vector<ServiceRef> EventSystemClient::copyServices() {
    int64_t page, usage;
    {
        // The filter is copied and the lock let go before currentServices, which can run script
        // steps and their observers; one that called this client would otherwise block on the
        // mutex.
        std::lock_guard lock(state_->mutex);
        page = state_->usagePage;
        usage = state_->usage;
    }
    std::vector<ServiceRef> matched;
    for (const ServiceRef &service : currentServices().first) {
        // With page 13 and usage -1, a service passes when its PrimaryUsagePage is 13, whatever
        // its usage.
        bool pageOK = page < 0 || service->property("PrimaryUsagePage") == Value(page);
        bool usageOK = usage < 0 || service->property("PrimaryUsage") == Value(usage);
        if (pageOK && usageOK)
            matched.push_back(service);
    }
    return matched;
}

// Only remembers the loop and mode. It must come before registerEventCallback, which makes the
// timers and makes none without a loop.
void EventSystemClient::scheduleWithRunLoop(platform::RunLoop &loop, const std::string &mode) {
    std::lock_guard lock(state_->mutex);
    state_->loop = &loop;
    state_->mode = mode;
}

// The callback is kept, but events flow again only after another schedule and another
// registration.
void EventSystemClient::unscheduleFromRunLoop() {
    std::lock_guard lock(state_->mutex);
    for (auto &timer : state_->timers)
        timer.invalidate();
    state_->timers.clear();
    state_->loop = nullptr;
}

void EventSystemClient::registerEventCallback(EventCallback callback, void *target, void *refcon) {
    auto [list, events] = currentServices();
    // Both lookups come before the lock because copyServices takes the same mutex, which isn't
    // recursive.
    std::vector<ServiceRef> matched = copyServices();
    std::lock_guard lock(state_->mutex);
    state_->callback = std::move(callback);
    state_->target = target;
    state_->refcon = refcon;
    if (!state_->loop)
        return;
    // The state keeps the timers, so a strong reference in their blocks would make a cycle and
    // keep both alive.
    std::weak_ptr<State> weak = state_;
    for (const ServiceRef &service : matched) {
        const Value &spec = events[service->index()];
        // Read once, in microseconds: 10000 gives an event every 10 ms. A ReportInterval set later
        // counts from the next registration, and a service without a positive one sends nothing.
        auto interval = service->property("ReportInterval");
        if (!interval || spec["silent"].asBool().value_or(false) || !spec.isDictionary())
            continue;
        auto micros = interval->asInt64().value_or(0);
        if (micros <= 0)
            continue;
        // Without "count" the limit is -1 and the events don't end. With 3, the first three ticks
        // deliver and the fourth only invalidates the timer; with 0 the first tick does that.
        int64_t limit = spec["count"].asInt64().value_or(-1);
        // Kept on the heap so that copies of the block share one count.
        auto sent = std::make_shared<int64_t>(0);
        platform::Duration every = std::chrono::microseconds(micros);
        platform::RunLoopTimer timer(every, every, [weak, spec, limit, sent](platform::RunLoopTimer &self) {
            auto state = weak.lock();
            if (!state)
                return;
            if (limit >= 0 && *sent >= limit) {
                self.invalidate();
                return;
            }
            ++*sent;
            EventCallback deliver;
            void *to = nullptr, *context = nullptr;
            {
                // The callback is copied under the lock and called outside it, so it may itself
                // unregister or unschedule the client without a deadlock.
                std::lock_guard held(state->mutex);
                deliver = state->callback;
                to = state->target;
                context = state->refcon;
            }
            if (deliver)
                deliver(to, context, makeEvent(spec));
        });
        state_->loop->addTimer(timer, state_->mode);
        state_->timers.push_back(timer);
    }
}

// Clearing the callback also silences a tick that has fired but not yet taken the lock. The loop
// is kept, so a new registration can start timers without scheduling again.
void EventSystemClient::unregisterEventCallback() {
    std::lock_guard lock(state_->mutex);
    for (auto &timer : state_->timers)
        timer.invalidate();
    state_->timers.clear();
    state_->callback = nullptr;
    state_->target = nullptr;
}

} // namespace hardware::hid
