// Two connections, the phone's and the wrist's, over an engine pair on the virtual clock, and
// recorders for what reaches their callbacks and observers.
#pragma once

#include <FLConnection/device_connection.h>

#include <FLMessages/names.h>
#include <Skorvath/defaults.h>
#include <Tellis/testing.h>
#include <foundation/preferences.h>
#include <testing/device_environment.h>
#include <xpc/service.h>

#include <gtest/gtest.h>

#include <mutex>

namespace fl_test {

using Side = tellis::testing::Pair::Side;

inline fl::MessagePtr makeMessage(int32_t type, const char *text = nullptr) {
    auto message = std::make_shared<fl::FLMessage>();
    message->setType(type);
    if (text) {
        fl::FLArgument argument;
        argument.setTag(fl::DATA);
        argument.setStringValue(std::string(text));
        message->addArgument(argument);
    }
    return message;
}

// Every call of the reply callbacks it hands out, by the order they were handed out.
class Replies {
public:
    struct Call {
        fl::ReplyPtr reply;
        std::optional<platform::Error> error;
    };
    fl::ReplyCallback callback() {
        std::lock_guard lock(mutex_);
        const size_t index = calls_.size();
        calls_.emplace_back();
        return [this, index](fl::ReplyPtr reply, std::optional<platform::Error> error) {
            std::lock_guard held(mutex_);
            calls_[index].push_back({std::move(reply), std::move(error)});
        };
    }
    std::vector<std::vector<Call>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The one call of callback `index`; fails the test when there were none or several.
    Call only(size_t index) const {
        auto all = calls();
        EXPECT_LT(index, all.size());
        if (index >= all.size() || all[index].size() != 1) {
            ADD_FAILURE() << "callback " << index << " ran " << (index < all.size() ? all[index].size() : 0)
                          << " times";
            return {};
        }
        return all[index].front();
    }
    bool waiting(size_t index) const { return calls().at(index).empty(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<Call>> calls_;
};

inline int64_t codeOf(const Replies::Call &call) {
    return call.error && call.error->domain() == fl::kFLDeviceConnectionErrorDomain ? call.error->code() : -1;
}

class Observer : public fl::FLDeviceConnectionObserver {
public:
    void connectionDidChangeDeviceConnectivity(fl::FLDeviceConnection &, bool connected) override {
        std::lock_guard lock(mutex);
        changes.push_back(connected);
    }
    void connectionNeedsStateSynchronization(fl::FLDeviceConnection &) override {
        std::lock_guard lock(mutex);
        ++synchronizations;
    }
    std::mutex mutex;
    std::vector<bool> changes;
    int synchronizations = 0;
};

// The messages an observer of one type received.
class Inbox {
public:
    fl::MessageCallback callback() {
        return [this](fl::MessagePtr message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
        };
    }
    std::vector<fl::MessagePtr> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    size_t size() const { return messages().size(); }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<fl::MessagePtr> messages_;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lines tests match include debug records.
        ASSERT_TRUE(platform::preferences::setValue("LogLevel", platform::Value(7), kSKVDefaultsDomain));
        pair_ = std::make_unique<tellis::testing::Pair>(linkedAtStart());
        phone_ = connectionOn(Side::Phone);
        wrist_ = connectionOn(Side::Wrist);
        settle();
    }
    void TearDown() override {
        phoneInbox_.clear();
        wristInbox_.clear();
        phone_.reset();
        wrist_.reset();
        settle();
        EXPECT_EQ(platform::xpc::Service::transactionCount(), 0u);
        pair_.reset();
    }
    virtual bool linkedAtStart() const { return true; }

    std::shared_ptr<fl::FLDeviceConnection> connectionOn(Side side) {
        pair_->use(side);
        auto connection = fl::FLDeviceConnection::create();
        pair_->use(Side::Phone);
        return connection;
    }
    static void settle() { testing_support::DeviceEnvironment::runUntilIdle(); }
    static void advance(double seconds) {
        platform::Clock::advance(platform::seconds(seconds));
        settle();
    }
    // The wrist answers every message of `type` with a reply echoing its arguments.
    void echoOnWrist(int32_t type) {
        std::weak_ptr<fl::FLDeviceConnection> weak = wrist_;
        wrist_->addMessageObserverForType(type, [weak](fl::MessagePtr message) {
            auto wrist = weak.lock();
            if (!wrist)
                return;
            auto reply = std::make_shared<fl::FLReply>();
            reply->setArguments(message->arguments());
            wrist->sendReply(reply, message, std::nullopt);
        });
    }
    std::vector<platform::Value> sends(Side side) { return pair_->sends(side); }
    std::string wristFromID() const {
        return std::string(tellis::kTellisFromIDPrefix) + tellis::testing::Pair::kWristIdentifier;
    }
    // Data handed to the phone's service as if the sender `fromID` had sent it.
    void injectOnPhone(const platform::Data &data, const std::string &fromID) {
        pair_->fault(Side::Phone, platform::Value::dictionary({{"fault", "inject"},
                                                               {"service", fl::kFLMapsProxyService},
                                                               {"fromID", fromID},
                                                               {"kind", "data"},
                                                               {"data", platform::Value(data)}}));
        settle();
    }

    testing_support::DeviceEnvironment env_;
    std::unique_ptr<tellis::testing::Pair> pair_;
    std::shared_ptr<fl::FLDeviceConnection> phone_;
    std::shared_ptr<fl::FLDeviceConnection> wrist_;
    // Messages the connections' observers received (an owed reply holds a transaction until the
    // message goes, so the fixture lets them go before it counts).
    Inbox phoneInbox_;
    Inbox wristInbox_;
};

} // namespace fl_test
