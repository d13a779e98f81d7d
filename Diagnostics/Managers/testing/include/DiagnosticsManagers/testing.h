// Test seams of the server client and the managers: an in-process transport that answers from a
// script, test sources for the interference monitor, and reset() (registered with
// testing_support::seams), which gives the shared client back its URL-loading transport, no session
// and the device's languages, uninstalls every interference source and sets the log's maximum
// level back to 0.
#pragma once

#include <VKRInterferenceSources.h>
#include <VKRTransport.h>

#include <foundation/result.h>

#include <dispatch/queue.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Diagnostics::testing {

void reset();

// The shared client's log at level `level` from now on (7: every dump).
void setLogLevel(int level);

// Points the application's defaults at a custom server (the "Server" choice 5) at `baseURL`.
platform::Status useCustomServer(const std::string &baseURL);

// A transport that answers each request in process from its script, on a serial queue of its own.
class ScriptedTransport : public VKRTransport, public std::enable_shared_from_this<ScriptedTransport> {
public:
    struct Answer {
        int status = 200; // 0: no HTTP response at all
        std::string body; // the reply body
        std::optional<platform::Error> error;
        bool hold = false; // keep the exchange open until cancelled or released
    };
    struct Sent {
        platform::net::URLRequest request;
        std::string device;
        std::string body; // the request body, or the body file's contents
    };

    ScriptedTransport();
    // Later requests are answered in turn by these; once they are used up, by `fallback`.
    void push(Answer answer);
    void setFallback(Answer answer);
    // Answers every held exchange with its answer (as if the server replied now).
    void releaseHeld();
    std::vector<Sent> sent() const;
    size_t completions() const;

    void start(platform::net::URLRequest request, std::string device, Completion completion) override;
    void cancelAll() override;
    void cancelDevice(const std::string &device) override;
    void deliver(std::function<void()> block) override;

private:
    struct Held {
        uint64_t id;
        std::string device;
        Answer answer;
        Completion completion;
        std::string url;
    };
    void finish(Held held, const std::optional<platform::Error> &overrideError);

    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    Answer fallback_;
    std::vector<Sent> sent_;
    std::vector<Held> held_;
    uint64_t next_ = 1;
    size_t completions_ = 0;
    platform::QueueRef queue_;
};

// ---- Interference sources ----

class Subscriptions;

// An accelerometer fed by the test: each reading or error goes to the handler on its queue.
class TestAccelerometer : public VKRAccelerometer {
public:
    bool available = true;
    bool isAvailable() const override { return available; }
    void startUpdates(platform::Duration interval, platform::QueueRef queue, Handler handler) override;
    void stopUpdates() override;

    // Delivers on the monitor's queue and waits until it was handled; false when updates are off.
    bool read(double x, double y, double z);
    bool fail(platform::Error error);
    bool running() const;
    platform::Duration interval() const;

private:
    bool deliver(std::optional<VKRAcceleration> reading, std::optional<platform::Error> error);
    mutable std::mutex mutex_;
    platform::QueueRef queue_;
    Handler handler_;
    platform::Duration interval_{};
};

class TestHIDEventClient : public VKRHIDEventClient {
public:
    void setMatching(int primaryUsagePage, int primaryUsage) override;
    void schedule(platform::QueueRef queue, Handler handler) override;
    void unschedule() override;
    // Delivers on the client's queue and waits until handled; false when not scheduled.
    bool send(VKRHIDEvent event);
    std::optional<std::pair<int, int>> matching() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<int, int>> matching_;
    platform::QueueRef queue_;
    Handler handler_;
};

class TestHIDEventSystem : public VKRHIDEventSystem {
public:
    bool failCreation = false;
    std::shared_ptr<VKRHIDEventClient> createClient() override;
    std::shared_ptr<TestHIDEventClient> client; // the last one made
};

class TestAccessoryManager : public VKRAccessoryManager {
public:
    TestAccessoryManager();
    ~TestAccessoryManager() override;
    std::vector<std::string> connectedModelNumbers() const override;
    VKRSubscriptionRef observeConnect(std::function<void()> handler) override;
    VKRSubscriptionRef observeDisconnect(std::function<void()> handler) override;
    void registerForLocalNotifications() override;

    void attach(std::string model);
    // Removes the first accessory of that model.
    void detach(const std::string &model);
    bool registered() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> connected_;
    bool registered_ = false;
    std::unique_ptr<Subscriptions> connect_, disconnect_;
};

class TestAudioSession : public VKRAudioSession {
public:
    TestAudioSession();
    ~TestAudioSession() override;
    std::vector<std::string> currentRouteOutputPortTypes() const override;
    VKRSubscriptionRef observeRouteChange(std::function<void()> handler) override;
    VKRSubscriptionRef observeInterruption(std::function<void(int type)> handler) override;

    // A route change to these outputs.
    void changeRoute(std::vector<std::string> outputs);
    void interrupt(int type);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> outputs_;
    std::unique_ptr<Subscriptions> route_, interruption_;
};

class TestSystemAudio : public VKRSystemAudio {
public:
    TestSystemAudio();
    ~TestSystemAudio() override;
    VKRSubscriptionRef observeFullMute(std::function<void(bool muted)> handler) override;
    void fullMuteChanged(bool muted);

private:
    std::unique_ptr<Subscriptions> mute_;
};

// One of each, installed for the shared monitor or handed to a monitor of a test's own.
struct TestInterferenceSources {
    std::shared_ptr<TestAccelerometer> accelerometer = std::make_shared<TestAccelerometer>();
    std::shared_ptr<TestHIDEventSystem> hidEventSystem = std::make_shared<TestHIDEventSystem>();
    std::shared_ptr<TestAccessoryManager> accessories = std::make_shared<TestAccessoryManager>();
    std::shared_ptr<TestAudioSession> audioSession = std::make_shared<TestAudioSession>();
    std::shared_ptr<TestSystemAudio> systemAudio = std::make_shared<TestSystemAudio>();

    VKRInterferenceSources sources() const {
        return {accelerometer, hidEventSystem, accessories, audioSession, systemAudio};
    }
};

} // namespace Diagnostics::testing
