// The identity stand-in in a test's process: its arguments, what it writes into the root, the
// script of answers per exchange (a delay ends on the platform clock) and the record of forms.
#include <testing/identity/standin.h>

#include <testing/device_environment.h>

#include <foundation/clock.h>
#include <foundation/files.h>
#include <foundation/plist.h>
#include <foundation/preferences.h>

#include <net/url_session.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using platform::Value;

class IdentityStandinTest : public ::testing::Test {
protected:
    struct Answer {
        // Stays 0 when the request ends without an HTTP response.
        int status = 0;
        std::string body;
        std::optional<platform::Error> error;
    };
    // Posts a form to the stand-in and waits for the answer, moving the clock by `step` meanwhile.
    static Answer post(const std::string &url, const std::string &form,
                       platform::Duration step = platform::Duration::zero()) {
        auto request = platform::net::URLRequest::fromString(url);
        request->setHTTPMethod("POST");
        request->setHTTPBody(platform::Data(form.begin(), form.end()));
        auto session = platform::net::URLSession::sessionWithConfiguration(
            platform::net::URLSessionConfiguration::ephemeralSessionConfiguration());
        // Shared between this call and the completion handler. If the loop below gives up first, a
        // late handler still has a live mutex and answer to write to.
        struct Wait {
            std::mutex mutex;
            std::condition_variable changed;
            bool done = false;
            Answer answer;
        };
        auto wait = std::make_shared<Wait>();
        session
            ->dataTaskWithRequest(
                *request,
                [wait](const platform::Data &body,
                       const std::shared_ptr<const platform::net::HTTPURLResponse> &r,
                       const std::optional<platform::Error> &error) {
                    std::lock_guard lock(wait->mutex);
                    wait->answer = {r ? r->statusCode() : 0, std::string(body.begin(), body.end()), error};
                    wait->done = true;
                    wait->changed.notify_all();
                })
            ->resume();
        // The answer is an event from the network thread; between looks, time moves by `step`.
        std::unique_lock lock(wait->mutex);
        // At most 400 looks of 50 ms, about 20 seconds of real time, so a lost answer fails the
        // test instead of hanging it. With a step of one second, a 20-second delay takes about 20
        // looks, roughly one real second.
        for (int i = 0; i < 400 && !wait->done; ++i) {
            wait->changed.wait_for(lock, std::chrono::milliseconds(50));
            if (!wait->done && step > platform::Duration::zero()) {
                // The mutex is released while the clock moves, because anything that runs the
                // completion handler then needs it; holding it could deadlock.
                lock.unlock();
                platform::Clock::advance(step);
                lock.lock();
            }
        }
        EXPECT_TRUE(wait->done);
        // Copied while the lock is held, as the handler may write the original from another
        // thread.
        Answer answer = wait->answer;
        lock.unlock();
        session->finishTasksAndInvalidate();
        return answer;
    }

    // A virtual clock moves when the test advances it, which lets the delay test run without
    // waiting its full time.
    testing_support::DeviceEnvironment env_{testing_support::ClockMode::Virtual};
};

// The accepted line repeats --answer to show that two exchanges can be scripted together. Each
// refused case breaks a different rule, from an unknown variant to a flag without its value.
TEST_F(IdentityStandinTest, ArgumentsNameVariantsAndAnswersOrAreRefused) {
    auto options =
        testing_identity::parseArguments({"--proxy", "basic-challenge", "--answer", "code=malformed",
                                          "--answer", "refresh=delay", "--delay", "5"});
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->proxy, testing_identity::ProxyVariant::BasicChallenge);
    EXPECT_EQ(options->answers.at("code"), testing_identity::Answer::MalformedJSON);
    EXPECT_EQ(options->answers.at("refresh"), testing_identity::Answer::Delay);
    EXPECT_EQ(options->delaySeconds, 5);
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--proxy", "friendly"},
                                                {"--answer", "code"},
                                                {"--answer", "other=token"},
                                                {"--delay", "soon"},
                                                {"--proxy"},
                                                {"--verbose", "1"}})
        EXPECT_FALSE(testing_identity::parseArguments(bad).ok()) << bad.front();
    // Covers an escaped at sign, a plus read as a space, an empty value after an equals sign and a
    // name with no equals sign.
    EXPECT_EQ(testing_identity::formFields("a=1&b=x%40y+z&c=&d"),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "x@y z"}, {"c", ""}, {"d", ""}}));
}

// Scripts two exchanges and leaves "code" out, so the default token answer is tested beside the
// scripted ones.
TEST_F(IdentityStandinTest, ItWritesTheSettingsAndAnswersEachExchangeByItsScript) {
    testing_identity::Options options;
    options.answers["refresh"] = testing_identity::Answer::Delay;
    options.answers["legacy"] = testing_identity::Answer::ServerError;
    options.delaySeconds = 20;
    auto standin = testing_identity::Standin::start(options);
    ASSERT_TRUE(standin.ok());
    auto endpoints = testing_identity::Endpoints::read();
    ASSERT_TRUE(endpoints.ok());
    // Compares the address read back from the file with the one the object holds, then with the
    // preference a client would read.
    EXPECT_EQ(endpoints->proxyHost, (*standin)->endpoints().proxyHost);
    EXPECT_EQ(platform::preferences::copyValue("AuthProxyHost", "com.corvane.Quintary")->textOr(),
              endpoints->proxyHost);
    auto settings =
        platform::plist::readValue(platform::files::readFile("/Library/Kernwork/Client.plist").value());
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ((*settings)["RedirectURI"].textOr(), endpoints->redirectURI);
    EXPECT_EQ((*settings)["TokenURL"].textOr(), endpoints->tokenURL);

    const auto started = platform::Clock::monotonic();
    // The one-second step is what lets the held reply arrive; with the default step of zero the
    // virtual clock would stand still.
    auto refreshed =
        post(endpoints->tokenURL, "grant_type=refresh_token&refresh_token=r1", platform::seconds(1));
    EXPECT_EQ(refreshed.status, 200);
    EXPECT_NE(refreshed.body.find(testing_identity::kIssuedAccessToken), std::string::npos);
    // Measured on the platform clock, so it proves the reply was held for the scripted 20 seconds
    // however little real time passed.
    EXPECT_GE(platform::Clock::monotonic() - started, platform::seconds(20)) << "held for the delay";

    auto code =
        post(endpoints->tokenURL, std::string("grant_type=authorization_code&code=") + endpoints->code);
    EXPECT_EQ(code.status, 200);
    EXPECT_NE(code.body.find(testing_identity::kIssuedRefreshToken), std::string::npos);
    // The options set no username, so this is the default one coming back.
    EXPECT_NE(code.body.find("ada@example.org"), std::string::npos);

    // Cutting the token address at "/o/" leaves scheme, host and port, to which the legacy path is
    // added.
    auto legacy = post(endpoints->tokenURL.substr(0, endpoints->tokenURL.find("/o/")) + "/accounts/legacy",
                       "client_token=l&username=u&password=p");
    EXPECT_EQ(legacy.status, 500);

    const auto record = testing_identity::readRecord();
    // All three posts are recorded, including the one answered with 500, since recording comes
    // before the answer is chosen. The indexes below follow the order of the posts above.
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[0]["form"]["refresh_token"].textOr(), "r1");
    EXPECT_EQ(record[1]["form"]["grant_type"].textOr(), "authorization_code");
    EXPECT_EQ(record[2]["path"].textOr(), "/accounts/legacy");
    EXPECT_EQ(record[2]["form"]["password"].textOr(), "p");
    EXPECT_EQ((*standin)->requests().size(), 3u);
}

} // namespace
