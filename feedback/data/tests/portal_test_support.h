// Scaffolding for the portal client's tests: the test environment, a loopback server, and a record of the
// handler calls of one portal call that tests wait on (the wait ends on the call, never on time).
#pragma once

#include <PlumoraData/http_client.h>
#include <PlumoraData/testing/environment_test.h>

#include <testing/http/server.h>

#include <dispatch/queue.h>
#include <foundation/error.h>
#include <foundation/notification_center.h>
#include <foundation/value.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plr_test {

// Counts the handler calls of one call and keeps the last outcome.
class CallRecord {
public:
    PLRDataHandler dataHandler() {
        return [this](const platform::Data &body) { succeed(platform::Value(body)); };
    }
    PLRJSONHandler jsonHandler() {
        return [this](const platform::Value &json) { succeed(json); };
    }
    PLRSuccessHandler successHandler() {
        return [this] { succeed(platform::Value()); };
    }
    PLRErrorHandler errorHandler() {
        return [this](const platform::Error &e) {
            std::lock_guard lock(mutex_);
            error_ = e;
            errorThread_ = std::this_thread::get_id();
            errorQueue_ = platform::Queue::current();
            ++errors_;
            changed_.notify_all();
        };
    }
    void succeed(platform::Value value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        ++successes_;
        changed_.notify_all();
    }

    // Waits until some handler was called (the long limit only guards a broken build).
    bool wait(int calls = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2),
                                 [&] { return successes_ + errors_ >= calls; });
    }
    int successes() const {
        std::lock_guard lock(mutex_);
        return successes_;
    }
    int errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    platform::Error error() const {
        std::lock_guard lock(mutex_);
        return error_.value_or(platform::Error());
    }
    platform::Value value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        const platform::Data *d = value_.asData();
        return d ? std::string(d->begin(), d->end()) : std::string();
    }
    std::thread::id errorThread() const {
        std::lock_guard lock(mutex_);
        return errorThread_;
    }
    platform::QueueRef errorQueue() const {
        std::lock_guard lock(mutex_);
        return errorQueue_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int successes_ = 0, errors_ = 0;
    std::optional<platform::Error> error_;
    platform::Value value_;
    std::thread::id errorThread_;
    platform::QueueRef errorQueue_;
};

// Observes one notification name on the default centre (inline, on the poster's thread).
class NotificationWait {
public:
    explicit NotificationWait(std::string name,
                              std::function<void(const platform::Notification &)> also = nullptr)
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              name, nullptr, [this, also = std::move(also)](const platform::Notification &n) {
                  if (also)
                      also(n);
                  std::lock_guard lock(mutex_);
                  seen_.push_back(n);
                  changed_.notify_all();
              })) {}

    bool wait(size_t n = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return seen_.size() >= n; });
    }
    std::vector<platform::Notification> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::Notification> seen_;
    platform::ObserverToken token_;
};

class PortalClientFixture : public EnvironmentTest {
protected:
    void SetUp() override { server = testing_http::Server::start(); }
    void TearDown() override {
        server.reset();
        platform::Queue::runUntilIdle();
    }
    platform::URL url(std::string_view path) const { return *platform::URL::fromString(server->url(path)); }
    // Waits until everything the client's session queued has run (a second handler call would
    // have happened by then).
    static void drain(const std::shared_ptr<PLRHTTPClient> &client) {
        client->session()->delegateQueue()->sync([] {});
    }

    std::unique_ptr<testing_http::Server> server;
};

inline std::string textOf(const platform::Value &value) {
    const platform::Data *d = value.asData();
    return d ? std::string(d->begin(), d->end()) : std::string();
}

} // namespace plr_test
