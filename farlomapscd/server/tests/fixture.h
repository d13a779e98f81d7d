// A server on the phone's connection of an engine pair on the virtual clock, and the wrist's
// connection that asks it.
#pragma once

#include <FLCServer/errors.h>
#include <FLCServer/server.h>

#include <FLMessages/extras.h>
#include <FLMessages/names.h>
#include <Skorvath/testing.h>
#include <Tellis/testing.h>
#include <foundation/files.h>
#include <location/testing.h>
#include <testing/device_environment.h>
#include <xpc/in_process.h>
#include <xpc/service.h>

#include <gtest/gtest.h>

#include <mutex>

namespace flc_test {

using Side = tellis::testing::Pair::Side;

struct Answer {
    fl::ReplyPtr reply;
    std::optional<platform::Error> error;
    int calls = 0;
};

// The reply argument's error, or none.
inline std::optional<platform::Error> replyError(const fl::FLReply &reply) {
    const fl::FLArgument *argument = reply.argumentForTag(fl::ERROR);
    return argument ? fl::errorValue(*argument) : std::nullopt;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        skorvath::testing::reset();
        location::testing::reset();
        pair_ = std::make_unique<tellis::testing::Pair>(true);
        wrist_ = connectionOn(Side::Wrist);
        phone_ = connectionOn(Side::Phone);
        settle();
    }
    void TearDown() override {
        server_.reset();
        {
            std::lock_guard lock(sentMutex_);
            sent_.clear();
        }
        phone_.reset();
        wrist_.reset();
        settle();
        EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
        pair_.reset();
    }
    std::shared_ptr<fl::FLDeviceConnection> connectionOn(Side side) {
        pair_->use(side);
        auto connection = fl::FLDeviceConnection::create();
        pair_->use(Side::Phone);
        return connection;
    }
    void startServer() {
        server_ = flc::FLCServer::create(phone_, options_);
        settle();
    }
    // Twice: work the main queue ran last (tile-group and location events) may have started sends
    // that one round no longer waits for.
    static void settle() {
        testing_support::DeviceEnvironment::runUntilIdle();
        testing_support::DeviceEnvironment::runUntilIdle();
    }

    // Sends `message` from the wrist and answers what came back once the queues are idle.
    Answer ask(fl::FLMessage message) {
        auto answer = std::make_shared<Answer>();
        auto mutex = std::make_shared<std::mutex>();
        wrist_->sendMessage(std::make_shared<fl::FLMessage>(std::move(message)), std::nullopt,
                            [answer, mutex](fl::ReplyPtr reply, std::optional<platform::Error> error) {
                                std::lock_guard lock(*mutex);
                                answer->reply = std::move(reply);
                                answer->error = std::move(error);
                                ++answer->calls;
                            });
        settle();
        std::lock_guard lock(*mutex);
        return *answer;
    }
    // Keeps what the phone sends the wrist of `type`, for sent().
    void observe(int32_t type) {
        wrist_->addMessageObserverForType(type, [this](fl::MessagePtr message) {
            std::lock_guard lock(sentMutex_);
            sent_.push_back(std::move(message));
        });
    }
    std::vector<fl::MessagePtr> sent(int32_t type) {
        std::lock_guard lock(sentMutex_);
        std::vector<fl::MessagePtr> out;
        for (const auto &message : sent_)
            if (message->type() == type)
                out.push_back(message);
        return out;
    }
    // Events the test's peers report, taken once the queues are idle.
    void record(std::string event) {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() {
        settle();
        std::lock_guard lock(eventsMutex_);
        return std::exchange(events_, {});
    }
    // In-process XPC clients made from now on hold only `entitlement` (none: nothing).
    static void entitle(const std::string &entitlement) {
        auto identity = platform::xpc::PeerIdentity::current().value();
        identity.entitlements = entitlement.empty() ? platform::Value::dictionary()
                                                    : platform::Value::dictionary({{entitlement, true}});
        platform::xpc::InProcess::setPeerIdentity(identity);
    }
    static fl::FLMessage message(int32_t type, std::vector<fl::FLArgument> arguments = {}) {
        fl::FLMessage made;
        made.setType(type);
        for (const auto &argument : arguments)
            made.addArgument(argument);
        return made;
    }
    static fl::FLArgument stringArgument(int32_t tag, const std::string &text) {
        fl::FLArgument argument;
        argument.setTag(tag);
        argument.setStringValue(text);
        return argument;
    }
    static fl::FLArgument boolArgument(int32_t tag, bool value) {
        fl::FLArgument argument;
        argument.setTag(tag);
        argument.setBoolValue(value);
        return argument;
    }

    testing_support::DeviceEnvironment env_;
    std::unique_ptr<tellis::testing::Pair> pair_;
    std::shared_ptr<fl::FLDeviceConnection> phone_;
    std::shared_ptr<fl::FLDeviceConnection> wrist_;
    // The paired wrist device as the map data sees it.
    static SKVResourceManifestConfiguration wristConfiguration(const std::string &osVersion = "10.0") {
        SKVResourceManifestConfiguration configuration;
        configuration.osVersion = osVersion;
        configuration.osBuild = "21R100";
        configuration.hardwareIdentifier = "Watch6,1";
        return configuration;
    }
    static flc::FLCServer::Options pairedOptions() {
        auto options = flc::FLCServer::defaultOptions();
        options.pairedConfiguration = [] { return std::optional(wristConfiguration()); };
        return options;
    }

    flc::FLCServer::Options options_ = pairedOptions();
    std::shared_ptr<flc::FLCServer> server_;
    std::mutex eventsMutex_;
    std::vector<std::string> events_;
    std::mutex sentMutex_;
    std::vector<fl::MessagePtr> sent_;
};

} // namespace flc_test
