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
#include <testing/device_environment.h>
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
        pair_ = std::make_unique<tellis::testing::Pair>(true);
        wrist_ = connectionOn(Side::Wrist);
        phone_ = connectionOn(Side::Phone);
        settle();
    }
    void TearDown() override {
        server_.reset();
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
    static void settle() { testing_support::DeviceEnvironment::runUntilIdle(); }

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
    flc::FLCServer::Options options_ = flc::FLCServer::defaultOptions();
    std::shared_ptr<flc::FLCServer> server_;
};

} // namespace flc_test
