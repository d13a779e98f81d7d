// The agent's fixture in one process: the agent serving its mach service and push port in the
// in-process messaging mode, the push daemon stand-in and browser clients connected with chosen
// identities, a watcher of its notification and a reader of its defaults file.
#pragma once

#include <Hallowick/WQXCloudHistoryPushAgent.h>

#include <testing/push/agent_client.h>
#include <testing/push/standin.h>

#include <xpc/in_process.h>
#include <xpc/notify.h>

#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace hallowicktest {

using namespace platform;
using namespace Hallowick;
using testing_push::HistoryAgentClient;
using testing_push::PushNotificationFlags;
using testing_push::PushStandin;

inline constexpr const char *kDomain = "com.corvane.Hallowick";

// The flags as the defaults file on disk holds them (absent = NO); none when it does not parse.
inline std::optional<PushNotificationFlags> flagsOnDisk() {
    auto bytes = files::readFile(preferences::filePath(kDomain));
    if (!bytes.ok())
        return PushNotificationFlags{};
    auto value = plist::readValue(*bytes);
    if (!value.ok() || !value->isDictionary())
        return std::nullopt;
    return PushNotificationFlags{(*value)[kUnacknowledgedPushNotificationsKey].asBool().value_or(false),
                                 (*value)[kAcknowledgedPushNotificationsKey].asBool().value_or(false)};
}

// An identity of this process holding `entitlement` set to `value` (none: not at all).
inline xpc::PeerIdentity holding(const char *entitlement, std::optional<Value> value) {
    xpc::PeerIdentity identity = *xpc::PeerIdentity::current();
    identity.entitlements = Value::dictionary();
    if (value)
        identity.entitlements.set(entitlement, *value);
    return identity;
}

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        xpc::InProcess::enable();
        agent_ = WQXCloudHistoryPushAgent::make(defaults_, Queue::serial("agent.push-delegate"));
        ASSERT_TRUE(agent_->registerXPCService().ok());
        ASSERT_TRUE(agent_->processPushNotifications().ok());
    }
    void TearDown() override {
        standin_.reset();
        agent_->invalidate();
        agent_.reset();
        xpc::InProcess::disable();
    }

    // The browser, holding its entitlement as `value`.
    std::unique_ptr<HistoryAgentClient> client(std::optional<Value> value = Value(true)) {
        xpc::InProcess::setPeerIdentity(holding(kClientEntitlement, std::move(value)));
        return std::make_unique<HistoryAgentClient>(); // accepted now, with that identity
    }
    // The push daemon, holding its entitlement as `value` (a refused one may fail at once).
    static Result<std::unique_ptr<PushStandin>> connectStandin(testing_push::PublicTokenTiming timing,
                                                               std::optional<Value> value) {
        xpc::InProcess::setPeerIdentity(holding(push::kPushDaemonEntitlement, std::move(value)));
        PushStandin::Options options;
        options.publicToken = timing;
        return PushStandin::connect(options);
    }
    std::unique_ptr<PushStandin>
    standin(testing_push::PublicTokenTiming timing = testing_push::PublicTokenTiming::AtOnce) {
        auto connected = connectStandin(timing, Value(true));
        EXPECT_TRUE(connected.ok());
        return connected.ok() ? std::move(connected).value() : nullptr;
    }
    // A connected daemon that has the agent's topic enabled.
    PushStandin &readyStandin() {
        if (!standin_) {
            standin_ = standin();
            EXPECT_TRUE(standin_->waitForEnabledTopics());
        }
        return *standin_;
    }
    // One push through the daemon, waited for until the agent has posted its notification.
    void push(const testing_push::PushReceivedWatcher &watcher) {
        const uint64_t before = watcher.count();
        ASSERT_TRUE(readyStandin().deliverMessage(WQXCloudHistoryPushAgent::_pushTopic()).ok());
        ASSERT_TRUE(watcher.waitForCount(before + 1));
    }
    PushNotificationFlags get(HistoryAgentClient &c) {
        auto flags = c.getPushNotifications(seconds(10));
        EXPECT_TRUE(flags.ok()) << (flags.ok() ? "" : flags.error().description());
        return flags.ok() ? *flags : PushNotificationFlags{};
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Real};
    UserDefaults defaults_{kDomain};
    std::shared_ptr<WQXCloudHistoryPushAgent> agent_;
    std::unique_ptr<PushStandin> standin_;
};

} // namespace hallowicktest
