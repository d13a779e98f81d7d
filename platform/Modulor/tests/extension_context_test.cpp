// The extension context: items on the wire, and a request over a view-service connection begun by
// the host, completed with the host's expired flag or cancelled with an error, ended once.
#include <Modulor/extension_context.h>
#include <Modulor/extension_request.h>
#include <Modulor/view_service_main.h>

#include <dispatch/queue.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using platform::Value;

// Ends each request as its first input item's "end" says: "complete" (echoing the user info's
// "text" as one attachment) or "cancel".
class EchoService : public Panelry::RemoteViewService {
public:
    static std::shared_ptr<EchoService> make() { return std::make_shared<EchoService>(); }
    // An existing context sees each call first and may claim it. Otherwise only the begin call is
    // acted on, and any other operation is ignored.
    void handleHostCall(const std::string &operation, const Value &arguments) override {
        if (context_ && context_->handleHostCall(operation, arguments))
            return;
        if (operation != kModulorBeginRequestCall)
            return;
        auto items = ModulorItemsFromValue(arguments);
        // A failed assertion returns from this method only, so no context is made and the test
        // goes on to its own wait.
        ASSERT_TRUE(items && !items->empty());
        context_ = std::make_shared<ModulorRemoteExtensionContext>(remoteViewControllerProxy(), *items);
        const Value &info = context_->inputItems().front().userInfo;
        if (info["end"].textOr() == "cancel") {
            // The code 7 marks this first end. The second cancel carries no error, so the host's
            // outcome shows which of the two was taken.
            context_->cancelRequestWithError(platform::Error::make("com.corvane.test", 7, "refused"));
            context_->cancelRequestWithError(std::nullopt);
            return;
        }
        ModulorExtensionItem result;
        result.attachments.push_back(ModulorItemProvider::plainText("text", info["text"].textOr()));
        // The flag reaches this block only after the host has answered, so it is stored for the
        // test to wait on instead of being checked here.
        context_->completeRequestReturningItems({result}, [](bool expired) {
            std::lock_guard lock(mutex());
            expiredFlags().push_back(expired);
        });
        context_->cancelRequestWithError(std::nullopt); // a second end is ignored
    }
    // The registry makes the service, so the test has no pointer to it. Static state is how the
    // two share the flags.
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    // Read and written under mutex(). The test clears the list after each completed case, so a
    // non-empty list means that the current case has answered.
    static std::vector<bool> &expiredFlags() {
        static std::vector<bool> flags;
        return flags;
    }

private:
    // Null until a begin call. It is kept after that call returns because later host calls are
    // offered to it first.
    std::shared_ptr<ModulorRemoteExtensionContext> context_;
};
MODULOR_VIEW_SERVICE_CLASS(EchoService);

class ExtensionContextTest : public ::testing::Test {
protected:
    testing_support::DeviceEnvironment env_;
};

TEST_F(ExtensionContextTest, ItemsCrossTheWireAndOnlyItemsAreRead) {
    ModulorExtensionItem item;
    item.userInfo = Value::dictionary({{"description", "Sign in"}});
    // One attachment comes from the helper and one is spelled out field by field, so both ways of
    // making one go through the round trip.
    item.attachments = {ModulorItemProvider::plainText("token", "t"), {"public.data", "blob", Value("x")}};
    auto back = ModulorItemsFromValue(ModulorItemsToValue({item}));
    ASSERT_TRUE(back && back->size() == 1);
    EXPECT_EQ(back->front().userInfo, item.userInfo);
    ASSERT_EQ(back->front().attachments.size(), 2u);
    EXPECT_EQ(back->front().attachments[0].typeIdentifier, "public.plain-text");
    EXPECT_EQ(back->front().attachments[0].name, "token");
    EXPECT_EQ(back->front().attachments[1].item.textOr(), "x");
    EXPECT_TRUE(ModulorItemsFromValue(Value::dictionary())->empty()) << "no items at all";
    // The bad shapes go one level deeper each time: "items" as text, a number in the list,
    // "userInfo" as a number, and an attachment that is text. Each one makes the whole reading
    // fail; the bad item is not just skipped.
    for (const Value &bad :
         {Value::dictionary({{"items", "x"}}), Value::dictionary({{"items", Value::array({7})}}),
          Value::dictionary({{"items", Value::array({Value::dictionary({{"userInfo", 1}})})}}),
          Value::dictionary(
              {{"items", Value::array({Value::dictionary({{"attachments", Value::array({Value("x")})}})})}})})
        EXPECT_FALSE(ModulorItemsFromValue(bad)) << bad.description();
    auto error = ModulorErrorFromValue(ModulorErrorToValue(platform::Error::make("d", 3, "text")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "d");
    EXPECT_EQ(error->code(), 3);
    // Having no error is itself a value that can be sent, and it reads back as none.
    EXPECT_FALSE(ModulorErrorFromValue(ModulorErrorToValue(std::nullopt)));
}

TEST_F(ExtensionContextTest, AHostsRequestEndsOnceCompletedWithItsExpiredFlagOrCancelled) {
    // The listener runs in the test's own process, which is why the service's static flags can be
    // read below.
    auto listener = ModulorServeViewService("com.corvane.test.extensioncontext", "EchoService");
    ASSERT_TRUE(listener.ok());
    struct Case {
        Value userInfo;
        bool expired;
        bool completed;
    };
    // The two completed cases differ in the flag, so a fixed value could not pass both. The
    // cancelled case never reports a flag, so its false is not checked.
    const std::vector<Case> cases{
        {Value::dictionary({{"end", "complete"}, {"text", "hello"}}), true, true},
        {Value::dictionary({{"end", "complete"}, {"text", "again"}}), false, true},
        {Value::dictionary({{"end", "cancel"}}), false, false},
    };
    for (const auto &c : cases) {
        std::mutex mutex;
        // Fresh for each case, so the count of one below concerns this request alone.
        std::vector<ModulorExtensionRequest::Outcome> outcomes;
        ModulorExtensionItem item;
        item.userInfo = c.userInfo;
        auto request = ModulorExtensionRequest::begin(
            "com.corvane.test.extensioncontext", {item},
            // Handed to the main queue, whose wait it ends.
            [&](const ModulorExtensionRequest::Outcome &outcome) {
                platform::Queue::main()->async([&, outcome] {
                    std::lock_guard lock(mutex);
                    outcomes.push_back(outcome);
                });
            },
            c.expired);
        // The wait runs the main queue while it polls. The service needs that same queue for its
        // host calls, so a plain blocking wait would stop the request from being served.
        ASSERT_TRUE(platform::Queue::runUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !outcomes.empty();
            },
            platform::seconds(30)));
        // The outcome and the service's flag arrive separately, so seeing the first does not prove
        // the second. A cancelled case is skipped because no flag would come and the wait would
        // use up its 30 seconds.
        if (c.completed) {
            ASSERT_TRUE(platform::Queue::runUntil(
                [&] {
                    std::lock_guard lock(EchoService::mutex());
                    return !EchoService::expiredFlags().empty();
                },
                platform::seconds(30)));
        }
        request->invalidate();
        std::lock_guard lock(mutex);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].completed, c.completed);
        if (c.completed) {
            ASSERT_EQ(outcomes[0].items.size(), 1u);
            EXPECT_EQ(outcomes[0].items[0].attachments.at(0).item.textOr(), c.userInfo["text"].textOr());
            // Taken while `mutex` is held. Elsewhere the two locks are held one at a time, so this
            // nesting cannot deadlock.
            std::lock_guard flags(EchoService::mutex());
            EXPECT_EQ(EchoService::expiredFlags().back(), c.expired);
            EchoService::expiredFlags().clear();
        } else {
            ASSERT_TRUE(outcomes[0].error);
            EXPECT_EQ(outcomes[0].error->code(), 7);
        }
    }
    (*listener)->cancel();
}

// Unlike the remote context, which ignores a second end, the local one records both: here a
// completion and then a cancel. The constructor's `true` is the expired flag handed to the
// completion.
TEST_F(ExtensionContextTest, ALocalContextRecordsEveryEndAndCompletesOnTheMainQueue) {
    ModulorLocalExtensionContext context({}, true);
    std::optional<bool> expired;
    context.completeRequestReturningItems({}, [&](bool e) {
        EXPECT_TRUE(platform::Queue::isMainThread());
        expired = e;
    });
    context.cancelRequestWithError(std::nullopt);
    // The completion is queued, not called directly, so the queue must be drained before the flag
    // is checked. An optional still unset would fail the comparison too.
    platform::Queue::runUntilIdle();
    EXPECT_EQ(expired, true);
    ASSERT_EQ(context.ends().size(), 2u);
    EXPECT_TRUE(context.ends()[0].completed);
    EXPECT_FALSE(context.ends()[1].completed);
}

} // namespace
