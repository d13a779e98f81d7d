// The simulated capture interface: devices of the description's "camera" section, streams that
// start (and say so, late or never), deliver frames to their preview queue on the clock and stop;
// the plug-in loader that opens only root-owned files nobody else may write.
#include <hardware/camera.h>
#include <hardware/simulator.h>

#include <dispatch/queue.h>
#include <foundation/device_root.h>

#include <dlfcn.h>
#include <map>
#include <sys/stat.h>

namespace hardware::camera {

using platform::Value;

// Frames leave in the order they were enqueued. The trigger carries no frame number, so its
// receiver fetches the frame here.
std::optional<uint64_t> BufferQueue::dequeue() {
    std::lock_guard lock(mutex_);
    if (frames_.empty())
        return std::nullopt;
    uint64_t frame = frames_.front();
    frames_.erase(frames_.begin());
    return frame;
}

// An empty function counts as no trigger, so an installed one has to be removed before another is
// accepted.
bool BufferQueue::installTrigger(std::function<void()> trigger) {
    std::lock_guard lock(mutex_);
    if (trigger_)
        return false;
    trigger_ = std::move(trigger);
    return true;
}

void BufferQueue::removeTrigger() {
    std::lock_guard lock(mutex_);
    trigger_ = nullptr;
}

void BufferQueue::enqueue(uint64_t frame) {
    std::function<void()> trigger;
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        // Copied under the lock and called after it is released, so the trigger can call dequeue
        // or removeTrigger on this queue without deadlocking.
        trigger = trigger_;
    }
    if (trigger)
        trigger();
}

// What a stream shares with its scheduled work. The blocks on the global queue hold it weakly, so
// pending frames or notifications do not keep a destroyed stream's state alive.
struct Stream::State {
    std::mutex mutex;
    Value description; // the position's entry of the section
    Value camera;      // the whole section
    std::map<std::string, Value> properties;
    std::shared_ptr<BufferQueue> preview = std::make_shared<BufferQueue>();
    std::shared_ptr<BufferQueue> still = std::make_shared<BufferQueue>();
    std::map<Notification, std::function<void()>> listeners;
    bool running = false;
    uint64_t frames = 0;
    uint64_t run = 0; // the start this frame loop belongs to
};

// Clearing the flag ends the frame loop even if a block holds the state at this moment. Unlike
// stop, this sends no StreamStopped.
Stream::~Stream() {
    std::lock_guard lock(state_->mutex);
    state_->running = false;
}

std::optional<std::string> Stream::portType() const {
    std::lock_guard lock(state_->mutex);
    const Value *type = state_->description.find("portType");
    if (!type || !type->asText())
        return std::nullopt;
    return *type->asText();
}

int Stream::setProperty(const std::string &key, Value value) {
    std::lock_guard lock(state_->mutex);
    // An absent "setters" entry means that properties can be set.
    if (!state_->camera["setters"].asBool().value_or(true))
        return kNoOperation;
    state_->properties[key] = std::move(value);
    return 0;
}

std::optional<Value> Stream::property(const std::string &key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->properties.find(key);
    return it == state_->properties.end() ? std::nullopt : std::optional<Value>(it->second);
}

std::shared_ptr<BufferQueue> Stream::bufferQueue() const { return state_->preview; }
std::shared_ptr<BufferQueue> Stream::stillImageBufferQueue() const { return state_->still; }

namespace {

// Must be called without the state's mutex held. The listener is copied out and runs unlocked, so
// it may call the stream's own methods, such as removeListener.
void notify(const std::shared_ptr<Stream::State> &state, Notification which) {
    std::function<void()> listener;
    {
        std::lock_guard lock(state->mutex);
        auto it = state->listeners.find(which);
        if (it != state->listeners.end())
            listener = it->second;
    }
    if (listener)
        listener();
}

// Schedules one frame, whose block schedules the next, until the stream is gone, stopped or
// started again. If run 1 is stopped and restarted as run 2 while a block is pending, that block
// finds 2 instead of 1 and ends, so two loops never deliver side by side.
void nextFrame(std::weak_ptr<Stream::State> weak, uint64_t run, platform::Duration every) {
    platform::Queue::global()->asyncAfter(every, [weak, run, every] {
        auto state = weak.lock();
        if (!state)
            return;
        uint64_t frame;
        {
            std::lock_guard lock(state->mutex);
            if (!state->running || state->run != run)
                return;
            // The count is not reset by start: a stream stopped after frame 3 continues with frame
            // 4.
            frame = ++state->frames;
        }
        state->preview->enqueue(frame);
        nextFrame(weak, run, every);
    });
}

} // namespace

int Stream::start() {
    if (Simulator::shared().shouldFail("camera.start"))
        return -1;
    Value camera;
    uint64_t run;
    {
        std::lock_guard lock(state_->mutex);
        camera = state_->camera;
        // A described error returns before running and run change, so a failed start leaves the
        // stream in its earlier state.
        if (int error = static_cast<int>(camera["start"].asInt64().value_or(0)); error != 0)
            return error;
        state_->running = true;
        run = ++state_->run;
    }
    std::weak_ptr<State> weak = state_;
    // Points into the local copy of the section, which must therefore outlive its use below.
    const Value *started = camera.find("started");
    if (!started || started->textOr() != "never") {
        // Without a "started" entry the notification comes after 0.05 seconds; an entry that is
        // neither a number nor "never" gives no delay.
        double after = started ? started->asDouble().value_or(0) : 0.05;
        platform::Queue::global()->asyncAfter(platform::seconds(after), [weak] {
            if (auto state = weak.lock())
                notify(state, Notification::StreamStarted);
        });
    }
    nextFrame(weak, run, platform::seconds(camera["frameInterval"].asDouble().value_or(1.0 / 30)));
    return 0;
}

// Stopping a stream that is not running succeeds without a notification, so repeated calls report
// one stop. The lock ends before notify, which takes the same mutex.
int Stream::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->running)
            return 0;
        state_->running = false;
    }
    notify(state_, Notification::StreamStopped);
    return 0;
}

// Holds one listener per notification; a second one replaces the first, unlike a queue's trigger.
bool Stream::addListener(Notification notification, std::function<void()> listener) {
    std::lock_guard lock(state_->mutex);
    state_->listeners[notification] = std::move(listener);
    return true;
}

void Stream::removeListener(Notification notification) {
    std::lock_guard lock(state_->mutex);
    state_->listeners.erase(notification);
}

Device::Device(int generation) : generation_(generation) {
    Simulator::shared().opened("camera.device");
    Value camera = section("camera");
    for (const char *position : {"Front", "Back"}) {
        if (!camera.find(position))
            continue;
        auto state = std::make_shared<Stream::State>();
        state->description = camera[position];
        // Each stream keeps the section as it was when the device was made, so later changes to
        // the description do not alter its start behaviour or frame interval.
        state->camera = camera;
        streams_.push_back(std::make_shared<Stream>(std::move(state)));
    }
}

// Streams are stopped explicitly because callers may still hold the shared pointers that streams()
// gave out, which would otherwise go on delivering frames.
Device::~Device() {
    for (auto &stream : streams_)
        stream->stop();
    Simulator::shared().closed("camera.device");
}

std::optional<std::vector<std::shared_ptr<Stream>>> Device::streams() {
    if (!section("camera")["streams"].asBool().value_or(true))
        return std::nullopt;
    return streams_;
}

// The result is set to null before anything can fail, so a caller that passed a valid pointer
// finds no stale device after an error.
int createDevice(int generation, Device **device) {
    if (!device)
        return -1;
    *device = nullptr;
    if (Simulator::shared().shouldFail("camera.create"))
        return -1;
    if (int error = static_cast<int>(section("camera")["creation"].asInt64().value_or(0)); error != 0)
        return error;
    *device = new Device(generation);
    return 0;
}

// Closing the same object twice is harmless, since the cleared handle skips both dlclose and the
// handle count. The function pointer is cleared too, because its code may be unmapped.
void Plugin::close() {
    if (handle) {
        ::dlclose(handle);
        Simulator::shared().closed("camera.plugin");
    }
    handle = nullptr;
    create = nullptr;
}

platform::Result<Plugin> loadPlugin(const std::string &devicePath, const std::string &symbol) {
    auto fail = [](std::string text) {
        return platform::Error::make("VKRCameraErrorDomain", 1, std::move(text));
    };
    if (Simulator::shared().shouldFail("camera.load"))
        return fail(devicePath + ": cannot be loaded");
    auto host = platform::device::hostPath(devicePath);
    if (!host)
        return fail(devicePath + ": " + host.error().localizedDescription());
    // Code is loaded only from a file root owns and nobody else may change.
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0)
        return fail(devicePath + ": no such file");
    // The mode test looks at the group and other write bits: 0644 passes, while 0664 is refused
    // for its group bit.
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(devicePath + ": not a root-owned file closed to others' writes");
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
    // RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries loaded later.
    void *handle = ::dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = ::dlerror();
        return fail(why ? why : "dlopen failed");
    }
    // Counted before the symbol lookup, so that the close on the failure path below balances it.
    Simulator::shared().opened("camera.plugin");
    Plugin plugin{handle, nullptr};
    void *function =
        Simulator::shared().shouldFail("camera.symbol") ? nullptr : ::dlsym(handle, symbol.c_str());
    if (!function) {
        plugin.close();
        return fail("symbol");
    }
    plugin.create = reinterpret_cast<CreateFunction>(function);
    return plugin;
}

} // namespace hardware::camera
