// The private capture interface of the simulated device's cameras. A generation's capture plug-in
// (a real module, "/System/Library/Camera/Gen<N>.so" in the device root) exports its
// device-creation function; loadPlugin opens it with local binding, and only from a file owned by
// root that neither its group nor others may write. A device has streams with port types, property
// setters, a preview and a still-image buffer queue, start and stop, and three notifications.
//
// Description, section "camera": {"Front": {"portType": text}, "Back": {"portType": text} (the
// streams, in that order), "streams": bool (false: the stream array cannot be copied), "setters":
// bool (false: no setter, -12782), "creation": error, "start": error, "started": seconds | "never"
// (the stream-started notification), "frameInterval": seconds}.
//
// Calls the simulator can fail: "camera.load", "camera.symbol", "camera.create", "camera.start".
// Handles counted: "camera.device", "camera.plugin".
#pragma once

#include <foundation/result.h>
#include <foundation/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hardware::camera {

inline constexpr int kNoOperation = -12782;

enum class Notification { Discontinuity, StreamStarted, StreamStopped };

class BufferQueue {
public:
    // The next frame's number, or none when the queue is empty.
    std::optional<uint64_t> dequeue();
    // Runs when data becomes ready (one trigger per queue); false when one is installed already.
    bool installTrigger(std::function<void()> trigger);
    void removeTrigger();
    void enqueue(uint64_t frame);

private:
    std::mutex mutex_;
    std::vector<uint64_t> frames_;
    std::function<void()> trigger_;
};

class Stream {
public:
    struct State;
    explicit Stream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Stream();
    std::optional<std::string> portType() const;
    // 0, or kNoOperation when the stream has no setter.
    int setProperty(const std::string &key, platform::Value value);
    std::optional<platform::Value> property(const std::string &key) const;
    std::shared_ptr<BufferQueue> bufferQueue() const;
    std::shared_ptr<BufferQueue> stillImageBufferQueue() const;
    int start();
    int stop();
    bool addListener(Notification notification, std::function<void()> listener);
    void removeListener(Notification notification);

private:
    std::shared_ptr<State> state_;
};

class Device {
public:
    explicit Device(int generation);
    ~Device();
    int generation() const { return generation_; }
    // None when the stream array cannot be copied.
    std::optional<std::vector<std::shared_ptr<Stream>>> streams();

private:
    int generation_;
    std::vector<std::shared_ptr<Stream>> streams_;
};

// The plug-ins' device-creation function: 0 and a device the caller deletes, or an error number.
using CreateFunction = int (*)(void *allocator, int flags, Device **device);

// A loaded plug-in; closing it is the caller's (close()).
struct Plugin {
    void *handle = nullptr;
    CreateFunction create = nullptr;
    void close();
};
// The error text says why a plug-in could not be loaded ("symbol" for a missing function).
platform::Result<Plugin> loadPlugin(const std::string &devicePath, const std::string &symbol);

// What a plug-in's creation function does.
int createDevice(int generation, Device **device);

} // namespace hardware::camera
