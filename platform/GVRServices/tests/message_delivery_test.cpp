// Message delivery against the token authority: the envelope it posts, the response handed to the
// message, at most the set number under way, and how errors and response codes come back.
#include "token_message.h"

#include <GVRServices/event_log.h>
#include <GVRServices/message_delivery.h>

#include <testing/blocvault/standin.h>

#include <foundation/preferences.h>

#include <testing/device_environment.h>

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using gvrtest::TokenMessage;

namespace {

// The code starts at -1 so that an outcome no completion has filled in cannot pass for success,
// which is 0.
struct Outcome {
    std::optional<Error> error;
    int64_t code = -1;
    Value result;
};

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin_->installIntoDeviceRoot().ok()); }
    // `together`: the delayed requests that must all be held before time moves (0: any).
    std::vector<Outcome> send(std::vector<std::shared_ptr<TokenMessage>> messages, size_t together = 0) {
        // Sized in advance so that each completion writes to its own message's index, whatever
        // order the answers arrive in.
        std::vector<Outcome> outcomes(messages.size());
        size_t done = 0;
        for (size_t i = 0; i < messages.size(); ++i)
            delivery_->sendMessage(messages[i], [&, i](const auto &, const std::optional<Error> &e,
                                                       int64_t code, const Value &result) {
                outcomes[i] = {e, code, result};
                ++done;
            });
        // The completions hold references to this function's locals, so it must not return before
        // each of them has run.
        while (done < messages.size()) {
            testing_support::DeviceEnvironment::runUntilIdle();
            // Time moves only for the stand-in's delays, never past a request's time-out.
            const size_t held = standin_->tokenRequestsDelayed();
            // The minimum with what is left keeps the tail from hanging: with `together` 2 and one
            // message remaining, one held request is enough to move time.
            const size_t left = messages.size() - done;
            if (held > 0 && (together == 0 || held >= std::min(together, left)))
                standin_->advanceToNextTokenRelease();
            // The answers may depend on work in other threads, so the loop gives way to them
            // between rounds.
            std::this_thread::yield();
        }
        return outcomes;
    }
    static std::shared_ptr<TokenMessage> upload() {
        // A new message for each call, so no response carries over from an earlier send.
        return std::make_shared<TokenMessage>(150, Value::dictionary({{"mS", Value(Data{1, 2})}, {"mL", 2}}));
    }

    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
    std::unique_ptr<testing_blocvault::BlocvaultStandin> standin_ =
        testing_blocvault::BlocvaultStandin::start();
    std::shared_ptr<gvr::GVRMessageDelivery> delivery_ = gvr::GVRMessageDelivery::make();
};

} // namespace

TEST_F(DeliveryTest, PostsTheEnvelopeAndHandsTheAnswerToTheMessage) {
    // Set before sending, because the version goes into the envelope when the message is posted.
    delivery_->setProtocolVersionNumber(7);
    auto message = upload();
    auto outcomes = send({message});
    // The streamed text is evaluated only if the assertion fails, so the empty error is not
    // dereferenced on success.
    ASSERT_FALSE(outcomes[0].error) << outcomes[0].error->description();
    EXPECT_EQ(outcomes[0].code, 0);
    ASSERT_TRUE(message->response());
    // The response was stored by handleResponseDictionary(), which shows the answer reached the
    // message itself and not just the completion.
    EXPECT_FALSE((*message->response())["mA"].textOr().empty());
    auto requests = standin_->tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 150);
    EXPECT_EQ(requests[0].topic, "com.test.topic");
    EXPECT_EQ(requests[0].version, 7);
    // TokenMessage adds just the keys it was given, here "mS" and "mL", so "c" inside the body
    // comes from the base class's messageBody().
    EXPECT_EQ(requests[0].body["c"].asInt64(), 150);
}

TEST_F(DeliveryTest, FiveAtOnceNeverMoreThanTwoUnderWay) {
    delivery_->setMaxConcurrentMessages(2);
    // The delay keeps requests open side by side; without it one could end before the next began,
    // and the peak would show nothing about the limit.
    standin_->setTokenDelay(seconds(2));
    auto outcomes = send({upload(), upload(), upload(), upload(), upload()}, 2);
    for (const auto &o : outcomes)
        EXPECT_EQ(o.code, 0);
    EXPECT_EQ(standin_->tokenRequests().size(), 5u);
    // Exactly 2 shows both that the limit held and that it was used: sending one at a time would
    // give 1.
    EXPECT_EQ(standin_->mostTokenRequestsInFlight(), 2u);
}

TEST_F(DeliveryTest, ResponseCodesAndTransportErrorsComeBackAsTheirErrorTypes) {
    // The refusal arrives in a proper answer, so there is no error and the 3 is the code read from
    // the dictionary.
    standin_->failTokens(3, 1);
    auto refused = send({upload()});
    EXPECT_FALSE(refused[0].error);
    EXPECT_EQ(gvr::GVRErrorTypeFor(refused[0].code, refused[0].error), 3);

    // Faults are numbered by request, so the count so far plus one hits the next request.
    standin_->server().faultNth(standin_->server().requestCount() + 1, testing_http::Fault::statusCode(502));
    auto status = send({upload()});
    EXPECT_EQ(gvr::GVRErrorTypeFor(status[0].code, status[0].error), 502);

    standin_->server().faultNth(standin_->server().requestCount() + 1, testing_http::Fault::reset());
    auto reset = send({upload()});
    EXPECT_TRUE(reset[0].error);
    // The code passed along with a transport error is 0, so the 1 comes from the error alone.
    EXPECT_EQ(gvr::GVRErrorTypeFor(reset[0].code, reset[0].error), 1);
    EXPECT_EQ(gvr::GVRErrorTypeFor(0, std::nullopt), 0);
}

TEST_F(DeliveryTest, ThePlainDefaultHostAndCleartextElsewhereSendNothing) {
    ASSERT_TRUE(
        preferences::setValue(gvr::kMessageDeliveryURLKey, std::nullopt, gvr::kGVRServicesDomain).ok());
    EXPECT_EQ(gvr::messageDeliveryURL(), gvr::kDefaultMessageDeliveryURL);
    ASSERT_TRUE(preferences::setValue(gvr::kMessageDeliveryURLKey, Value("http://example.com/gvr"),
                                      gvr::kGVRServicesDomain)
                    .ok());
    auto cleartext = send({upload()});
    ASSERT_TRUE(cleartext[0].error);
    EXPECT_EQ(cleartext[0].error->code(), -1022);
    EXPECT_EQ(standin_->server().requestCount(), 0u);
}

TEST_F(DeliveryTest, LinkQualityFollowsTheActiveInterface) {
    ASSERT_TRUE(preferences::setValues({{"CellLinkQuality", 40}, {"WiFiLinkQuality", 90}, {"WiFiActive", 0}},
                                       {}, gvr::kGVRServicesDomain)
                    .ok());
    EXPECT_EQ(gvr::GVRLinkQuality::activeQuality(), 40);
    EXPECT_EQ(gvr::GVRLinkQuality::activeInterfaceKind(), 1);
    // Just the active flag changes here; both stored qualities stay, so the move from 40 to 90
    // comes from the choice of interface.
    ASSERT_TRUE(preferences::setValue("WiFiActive", Value(1), gvr::kGVRServicesDomain).ok());
    EXPECT_EQ(gvr::GVRLinkQuality::activeQuality(), 90);
    EXPECT_EQ(gvr::GVRLinkQuality::activeInterfaceKind(), 2);
}
