// Shared test scaffolding: a fresh device root per test, a loopback kit server, and a way to run
// a task to its end and read what it delivered.
#pragma once

#include <net/network_testing.h>
#include <net/url_session.h>

#include <testing/http/server.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

namespace net_test {

using namespace platform;
using namespace platform::net;

struct Outcome {
    Data data;
    std::shared_ptr<const HTTPURLResponse> response;
    std::optional<Error> error;

    std::string text() const { return std::string(data.begin(), data.end()); }
    int64_t code() const { return error ? error->code() : 0; }
};

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("net-test-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(root_);
        setenv("DEVICE_ROOT", root_.c_str(), 1);
        network_testing::resetHosts();
    }
    void TearDown() override {
        network_testing::resetHosts();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static URLRequest request(const std::string &url) { return *URLRequest::fromString(url); }

    // Runs a data task with a completion and waits for it.
    static Outcome run(const URLSessionRef &session, URLRequest req) {
        auto task = start(session, std::move(req));
        return task.second.get();
    }
    static std::pair<URLSessionTaskRef, std::future<Outcome>> start(const URLSessionRef &session,
                                                                    URLRequest req) {
        auto done = std::make_shared<std::promise<Outcome>>();
        auto task = session->dataTaskWithRequest(
            std::move(req), [done](const Data &d, const std::shared_ptr<const HTTPURLResponse> &r,
                                   const std::optional<Error> &e) {
                done->set_value({d, r, e});
            });
        task->resume();
        return {task, done->get_future()};
    }

    std::filesystem::path root_;

private:
    static int &counter() {
        static int n = 0;
        return n;
    }
};

} // namespace net_test
